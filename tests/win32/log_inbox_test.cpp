// The log's inbox alone: what other threads hand in comes out once each, in order, and the
// control's thread is woken once per batch.
#include "app/win32/log_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace updater::win32 {
namespace {

// A change as text, so that a list of them compares and prints: "+line" or "-count".
std::wstring Shown(const LogInbox::Change& change) {
  return change.drop != 0 ? L"-" + std::to_wstring(change.drop) : L"+" + change.line;
}

std::vector<std::wstring> TakeAll(LogInbox& inbox) {
  std::vector<std::wstring> taken;
  inbox.Take([&](LogInbox::Change&& change) { taken.push_back(Shown(change)); });
  return taken;
}

TEST(LogInboxTest, GivesTheChangesInTheirOrderAndWakesOncePerBatch) {
  LogInbox inbox;
  EXPECT_TRUE(TakeAll(inbox).empty());
  EXPECT_TRUE(inbox.Hand({L"Begin checking...", 0}));
  EXPECT_FALSE(inbox.Hand({{}, 2}));  // a wake-up is on its way already
  EXPECT_FALSE(inbox.Hand({L"Checking end.", 0}));
  EXPECT_EQ(TakeAll(inbox),
            (std::vector<std::wstring>{L"+Begin checking...", L"-2", L"+Checking end."}));
  EXPECT_TRUE(TakeAll(inbox).empty());
  EXPECT_TRUE(inbox.Hand({L"again", 0}));  // emptied: the next change wakes again
  EXPECT_EQ(TakeAll(inbox), std::vector<std::wstring>{L"+again"});
}

TEST(LogInboxTest, ATakeFromInsideATakeLeavesTheChangesToTheOneUnderWay) {
  LogInbox inbox;
  inbox.Hand({L"first", 0});
  std::vector<std::wstring> taken;
  inbox.Take([&](LogInbox::Change&& change) {
    taken.push_back(Shown(change));
    if (change.line != L"first") return;
    // As a message handled while the first line is added: it hands in more and takes.
    inbox.Hand({L"second", 0});
    inbox.Take([&](LogInbox::Change&& nested) { taken.push_back(L"nested " + Shown(nested)); });
  });
  EXPECT_EQ(taken, (std::vector<std::wstring>{L"+first", L"+second"}));
  EXPECT_TRUE(TakeAll(inbox).empty());
}

TEST(LogInboxTest, EveryThreadsLinesArriveOnceEachInTheirOrder) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kLinesEach = 2000;
  LogInbox inbox;
  std::atomic<std::size_t> finished{0};
  std::vector<std::thread> handing;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    handing.emplace_back([&inbox, &finished, thread] {
      for (std::size_t line = 0; line < kLinesEach; ++line) {
        inbox.Hand({std::to_wstring(thread) + L" " + std::to_wstring(line), 0});
      }
      ++finished;
    });
  }
  // Each thread's lines as taken, taken while the threads still hand theirs in.
  std::vector<std::vector<std::size_t>> taken(kThreads);
  auto take = [&] {
    inbox.Take([&](LogInbox::Change&& change) {
      const std::size_t space = change.line.find(L' ');
      taken.at(std::stoul(change.line.substr(0, space)))
          .push_back(std::stoul(change.line.substr(space + 1)));
    });
  };
  while (finished.load() < kThreads) {
    take();
    std::this_thread::yield();
  }
  for (std::thread& thread : handing) thread.join();
  take();
  std::vector<std::size_t> in_order(kLinesEach);
  for (std::size_t line = 0; line < kLinesEach; ++line) in_order[line] = line;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(taken[thread], in_order) << "thread " << thread;
  }
}

}  // namespace
}  // namespace updater::win32
