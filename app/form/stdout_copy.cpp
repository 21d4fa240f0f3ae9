/*
 * Copies log lines to an output handle through a queue that one writer thread empties. Write adds
 * a line under the mutex; Run takes lines off in batches and writes them with the mutex released,
 * so a write that blocks there does not hold up Write. One condition variable wakes the writer for
 * new lines and Drain for progress. The object and the thread share ownership of the queue, so a
 * writer that has to be left behind still has its state.
 */
#include "app/form/stdout_copy.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include "app/form/shown_line.h"

namespace updater::form {
namespace {

// Written in pieces of at most this size, so that a slow reader still shows as progress.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::string_view kCutMark = "\u2026";

}  // namespace

struct StdoutCopy::Queue {
  platform::OutputHandle output{};
  std::size_t bound = 0;
  bool threadless = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;  // each with its line end
  std::size_t queued_bytes = 0;   // in the queue and in the batch being written
  bool writing = false;
  bool stopping = false;
  bool failed = false;
  std::uint64_t pieces_written = 0;
  std::size_t dropped = 0;

  // A failed output counts as idle, so that Drain and the destructor do not wait for lines that
  // can no longer go out.
  bool Idle() const { return failed || (lines.empty() && !writing); }

  void Run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || !lines.empty(); });
      if (lines.empty()) return;  // stopping, and nothing left
      std::string batch;
      while (!lines.empty() && batch.size() < kPiece) {
        batch += lines.front();
        lines.pop_front();
      }
      writing = true;
      lock.unlock();
      std::string_view rest = batch;
      bool ok = true;
      while (ok && !rest.empty()) {
        // One long line can make a batch of, say, 150 KiB: it goes out as 64, 64 and 22 KiB, each
        // counted as progress.
        const std::string_view piece = rest.substr(0, kPiece);
        ok = platform::WriteAll(output, piece);
        rest.remove_prefix(piece.size());
        // Let go at the end of each pass; the lock taken again after the loop relies on that.
        std::lock_guard progress(mutex);
        ++pieces_written;
        changed.notify_all();
      }
      lock.lock();
      writing = false;
      // The batch counts against the bound until it is written; only now does its room come free.
      queued_bytes -= batch.size();
      if (!ok) {
        // A closed pipe or a full disk: the copy ends, the check goes on.
        failed = true;
        dropped += lines.size();
        lines.clear();
        queued_bytes = 0;
      }
      changed.notify_all();
    }
  }
};

StdoutCopy::StdoutCopy(std::optional<platform::OutputHandle> output, std::size_t bound) {
  if (!output) return;
  queue_ = std::make_shared<Queue>();
  queue_->output = *output;
  queue_->bound = bound;
  try {
    writer_ = std::thread([queue = queue_] { queue->Run(); });
  } catch (const std::system_error& error) {
    queue_->threadless = true;
    std::fprintf(stderr,
                 "Updater: no thread for the copy of the log on standard output (%s); its lines "
                 "are written as they come.\n",
                 error.what());
  }
}

StdoutCopy::~StdoutCopy() {
  if (!queue_ || queue_->threadless) return;
  Drain();
  {
    std::lock_guard lock(queue_->mutex);
    // Drain may have given up on a stall, so the state is looked at again under the lock.
    if (!queue_->Idle()) {
      // Stuck in a write: joining it would hold the end of the process up.
      writer_.detach();
      return;
    }
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  writer_.join();
}

void StdoutCopy::Write(std::string_view line) {
  if (!queue_) return;
  std::string queued;
  if (line.size() + 1 > queue_->bound / 2) {
    // The two quarters, the second less the mark, make at most half the bound: 32 MiB of the
    // default 64 MiB.
    queued = CutInTheMiddle(line, queue_->bound / 4, queue_->bound / 4 - kCutMark.size(), kCutMark);
  } else {
    queued.assign(line);
  }
  queued.push_back('\n');
  std::lock_guard lock(queue_->mutex);
  if (queue_->threadless) {
    if (!queue_->failed && !platform::WriteAll(queue_->output, queued)) queue_->failed = true;
    return;
  }
  if (queue_->failed || queue_->queued_bytes + queued.size() > queue_->bound) {
    ++queue_->dropped;
    return;
  }
  queue_->queued_bytes += queued.size();
  queue_->lines.push_back(std::move(queued));
  queue_->changed.notify_all();
}

void StdoutCopy::Drain(std::chrono::milliseconds stall) {
  if (!queue_ || queue_->threadless) return;
  std::unique_lock lock(queue_->mutex);
  while (!queue_->Idle()) {
    // The stall time starts afresh after each piece, so a slow but steady reader is waited for.
    const std::uint64_t before = queue_->pieces_written;
    const bool moved = queue_->changed.wait_for(
        lock, stall, [&] { return queue_->Idle() || queue_->pieces_written != before; });
    if (!moved) return;  // nobody reads: what waits is dropped
  }
}

std::size_t StdoutCopy::Dropped() const {
  if (!queue_) return 0;
  std::lock_guard lock(queue_->mutex);
  return queue_->dropped;
}

}  // namespace updater::form
