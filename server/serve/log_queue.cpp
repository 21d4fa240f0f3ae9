#include "server/serve/log_queue.h"

#include <thread>

namespace updater::server {
namespace {

// How long the queue's end waits for its thread to write what is left.
constexpr std::chrono::seconds kFlushTime{2};

}  // namespace

LogQueue::LogQueue(Sink sink, std::size_t capacity, std::atomic<std::uint64_t>& dropped)
    : shared_(new Shared{std::move(sink), capacity, dropped, {}, {}, {}, false, false}) {
  // The thread holds the shared state too, so it may outlive the queue when its sink hangs.
  std::thread([shared = shared_] { Write(shared); }).detach();
}

LogQueue::~LogQueue() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, kFlushTime, [&] { return shared_->done; });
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
    shared->sink(line);
    lock.lock();
  }
  shared->done = true;
  shared->changed.notify_all();
}

}  // namespace updater::server
