// The server's log, written by a thread of its own so that a log reader that stalls (a paused
// terminal, a stuck journald) never stalls serving. Lines wait in a bounded queue; when it is
// full a line is dropped and counted instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace updater::server {

class LogQueue {
 public:
  using Sink = std::function<void(std::string_view)>;

  // How long the end waits for a sink that takes no line at all.
  static constexpr std::chrono::milliseconds kStallTime{2000};

  // `sink` takes each line on the queue's thread; `dropped` counts the lines that found the
  // queue full (it must outlive the queue).
  LogQueue(Sink sink, std::size_t capacity, std::atomic<std::uint64_t>& dropped,
           std::chrono::milliseconds stall_time = kStallTime);
  // Waits for the lines still queued as long as the sink takes them, however slowly; leaves the
  // rest once it has taken none for the stall time: a sink stalled for good must not hold the
  // process.
  ~LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Never waits.
  void Push(std::string_view line);

 private:
  struct Shared {
    Sink sink;
    std::size_t capacity;
    std::atomic<std::uint64_t>& dropped;
    std::chrono::milliseconds stall_time;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool closing = false;
    bool done = false;
    std::uint64_t written = 0;
  };
  static void Write(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace updater::server
