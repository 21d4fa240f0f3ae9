// The server's log queue: lines in order on a thread of its own, dropped and counted when the
// queue is full, all written at the end for a slow reader, and a stalled one left behind.
#include "server/serve/log_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater::server {
namespace {

using namespace std::chrono_literals;

// A log reader that takes one line each time the test lets it.
struct GatedReader {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t allowed = 0;
  bool open = false;  // takes everything
  std::vector<std::string> lines;

  void Take(std::string_view line) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open || allowed > lines.size(); });
    lines.emplace_back(line);
    changed.notify_all();
  }
  void Allow(std::size_t count) {
    const std::lock_guard lock(mutex);
    allowed = count;
    changed.notify_all();
  }
  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return lines.size();
  }
};

std::vector<std::string> Numbered(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// A reader that takes each line well within the stall time, but all of them only long after it:
// every line is written before the queue's end returns, in order, none dropped.
TEST(LogQueueTest, AtTheEndEveryLineReachesASlowReader) {
  constexpr std::size_t kLines = 300;
  const auto reader = std::make_shared<GatedReader>();
  std::atomic<std::uint64_t> dropped{0};
  std::thread pacer;
  {
    LogQueue queue([reader](std::string_view line) { reader->Take(line); }, kLines, dropped, 200ms);
    for (const auto& line : Numbered(kLines)) queue.Push(line);
    // One line every 2 ms: 0.6 s in all, three times the stall time.
    pacer = std::thread([reader] {
      for (std::size_t i = 1; i <= kLines; ++i) {
        std::this_thread::sleep_for(2ms);  // the reader's pace, not a wait for an event
        reader->Allow(i);
      }
    });
  }
  EXPECT_EQ(reader->Count(), kLines);
  pacer.join();
  EXPECT_EQ(reader->lines, Numbered(kLines));
  EXPECT_EQ(dropped.load(), 0u);
}

// A reader that takes nothing any more does not hold the end: it returns after the stall time,
// and the lines that found the queue full were counted.
TEST(LogQueueTest, AStalledReaderIsLeftAfterTheStallTimeAndAFullQueueCounts) {
  const auto reader = std::make_shared<GatedReader>();
  std::atomic<std::uint64_t> dropped{0};
  {
    LogQueue queue([reader](std::string_view line) { reader->Take(line); }, 4, dropped, 50ms);
    // The reader holds the first line; four wait; the rest find the queue full.
    for (const auto& line : Numbered(10)) queue.Push(line);
  }
  EXPECT_EQ(reader->Count(), 0u);
  EXPECT_GE(dropped.load(), 5u);
  EXPECT_LE(dropped.load(), 6u);
  reader->Open();  // the queue's thread ends now, on its own
}

}  // namespace
}  // namespace updater::server
