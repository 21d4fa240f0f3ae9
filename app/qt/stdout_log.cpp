#include "app/qt/stdout_log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace updater {
namespace {

// Written in pieces of this size, so that a slow reader still shows as progress.
constexpr std::size_t kPiece = 64 * 1024;
// How long the destructor waits for a writer that makes no progress.
constexpr std::chrono::milliseconds kEndStall{1000};

}  // namespace

struct StdoutLog::State {
  int fd;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable has_lines;
  std::condition_variable wrote;
  std::deque<std::string> lines;  // each with its line end
  std::size_t queued_bytes = 0;   // in the queue and in the piece being written
  bool writing = false;
  bool stopping = false;
  bool failed = false;
  std::uint64_t pieces_written = 0;
  std::size_t dropped = 0;
};

StdoutLog::StdoutLog(int fd, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->capacity = capacity;
  std::thread([state = state_] { WriteLoop(state); }).detach();
}

StdoutLog::~StdoutLog() {
  Drain(kEndStall);
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->has_lines.notify_all();
}

void StdoutLog::Write(std::string_view line) {
  std::lock_guard lock(state_->mutex);
  const std::size_t size = line.size() + 1;
  if (state_->failed || state_->queued_bytes + size > state_->capacity) {
    ++state_->dropped;
    return;
  }
  std::string& queued = state_->lines.emplace_back();
  queued.reserve(size);
  queued.append(line);
  queued.push_back('\n');
  state_->queued_bytes += size;
  state_->has_lines.notify_one();
}

void StdoutLog::Drain(std::chrono::milliseconds stall) {
  std::unique_lock lock(state_->mutex);
  auto empty = [&] { return state_->failed || (state_->lines.empty() && !state_->writing); };
  while (!empty()) {
    const std::uint64_t before = state_->pieces_written;
    const bool moved = state_->wrote.wait_for(
        lock, stall, [&] { return empty() || state_->pieces_written != before; });
    if (!moved) return;  // nobody reads: what waits is dropped
  }
}

std::size_t StdoutLog::Dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void StdoutLog::WriteLoop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    state->has_lines.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
    if (state->lines.empty()) return;  // stopping, and nothing left
    std::string batch;
    while (!state->lines.empty() && batch.size() < kPiece) {
      batch += state->lines.front();
      state->lines.pop_front();
    }
    state->writing = true;
    lock.unlock();
    std::string_view rest = batch;
    bool failed = false;
    while (!rest.empty()) {
      const ssize_t written = ::write(state->fd, rest.data(), std::min(rest.size(), kPiece));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed = true;  // a closed pipe or a full disk: the copy ends, the check goes on
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
      std::lock_guard progress(state->mutex);
      ++state->pieces_written;
      state->wrote.notify_all();
    }
    lock.lock();
    state->writing = false;
    state->queued_bytes -= batch.size();
    if (failed) {
      state->failed = true;
      state->dropped += state->lines.size();
      state->lines.clear();
      state->queued_bytes = 0;
    }
    state->wrote.notify_all();
  }
}

}  // namespace updater
