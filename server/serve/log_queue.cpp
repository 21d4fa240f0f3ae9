/*
 * Hands log lines from the threads that push them to one detached writer thread, through state
 * both sides share under a mutex. Pushers add at the back, and the writer takes from the front and
 * calls the sink with the mutex released. At the end the destructor asks for closing, then follows
 * the writer's count of lines until it is done or stalls.
 */
#include "server/serve/log_queue.h"

#include <thread>

namespace updater::server {

LogQueue::LogQueue(Sink sink, std::size_t capacity, std::atomic<std::uint64_t>& dropped,
                   std::chrono::milliseconds stall_time)
    : shared_(
          new Shared{std::move(sink), capacity, dropped, stall_time, {}, {}, {}, false, false, 0}) {
  // The thread holds the shared state too, so it may outlive the queue when its sink hangs.
  std::thread([shared = shared_] { Write(shared); }).detach();
}

LogQueue::~LogQueue() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  // Each line written starts a fresh wait: with a stall time of 2000 ms, a sink taking 1500 ms a
  // line still drains the whole queue.
  while (!shared_->done) {
    const std::uint64_t written = shared_->written;
    const bool moved = shared_->changed.wait_for(
        lock, shared_->stall_time, [&] { return shared_->done || shared_->written != written; });
    if (!moved) return;  // no line taken for the stall time: the rest is left
  }
}

void LogQueue::Push(std::string_view line) {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->lines.size() >= shared_->capacity) {
      shared_->dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    shared_->lines.emplace_back(line);
  }
  shared_->changed.notify_all();
}

void LogQueue::Write(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return !shared->lines.empty() || shared->closing; });
    if (shared->lines.empty()) break;
    const std::string line = std::move(shared->lines.front());
    shared->lines.pop_front();
    lock.unlock();
    // Called unlocked, so a slow sink never blocks Push.
    shared->sink(line);
    lock.lock();
    ++shared->written;
    if (shared->closing) shared->changed.notify_all();
  }
  shared->done = true;
  shared->changed.notify_all();
}

}  // namespace updater::server
