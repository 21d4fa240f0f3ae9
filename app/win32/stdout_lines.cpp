/*
 * Write queues each line under a mutex and a single writer thread takes them out in order,
 * releasing the mutex during the slow output call. Both sides share the Queue and one condition
 * variable, which signals new lines, finished lines and the request to stop. Without a usable
 * output handle no queue or thread exists, and the public calls return at once.
 */
#include "app/win32/stdout_lines.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/win32/wide_text.h"

namespace updater::win32 {
namespace {

HANDLE ProcessOutput() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(output) == FILE_TYPE_UNKNOWN) return nullptr;
  return output;
}

bool WriteWhole(HANDLE output, bool console, const std::string& line) {
  if (console) {
    // WriteConsoleW takes UTF-16, so the text does not depend on the console's code page.
    const std::wstring wide = Utf8ToWide(line);
    DWORD written = 0;
    return ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }
  std::string_view rest = line;
  // One WriteFile may take only part of the line, so the rest is offered again until nothing
  // remains.
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

}  // namespace

struct StdoutLines::Queue {
  HANDLE output;
  bool console;
  std::size_t bound;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::size_t waiting_bytes = 0;
  bool writing = false;
  bool stopping = false;
  bool broken = false;  // a write failed: the reader has gone
  unsigned long long lines_out = 0;

  bool Idle() const { return waiting.empty() && !writing; }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !waiting.empty(); });
      // Waking with an empty queue means stopping is set; lines still queued at that moment are
      // written first.
      if (waiting.empty()) return;
      std::string line = std::move(waiting.front());
      waiting.pop_front();
      // Set before the mutex is released, so Idle stays false while the popped line is in neither
      // the queue nor the output.
      writing = true;
      lock.unlock();
      const bool written = WriteWhole(output, console, line);
      lock.lock();
      writing = false;
      // The size includes the newline, matching what Write added. A line being written therefore
      // still counts towards the bound.
      waiting_bytes -= line.size();
      if (!written) {
        broken = true;
        waiting.clear();
        waiting_bytes = 0;
      }
      // Failed lines count too, which lets Drain notice that the writer has moved on.
      ++lines_out;
      changed.notify_all();
    }
  }
};

StdoutLines::StdoutLines() : StdoutLines(ProcessOutput()) {}

StdoutLines::StdoutLines(HANDLE output, std::size_t bound) {
  if (output == nullptr) return;
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(output, &mode) != 0;
  queue_ = std::make_shared<Queue>(output, console, bound);
  writer_ = std::thread([queue = queue_] { queue->Run(); });
}

// A thread still ending while the process exits races the runtime's own teardown, so the writer
// is joined whenever it can be. One stuck in a write is never told to
// stop: it stays in that write, or in its wait after it, until the process ends it.
StdoutLines::~StdoutLines() {
  if (!queue_) return;
  Drain();
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->Idle()) {
      writer_.detach();
      return;
    }
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep.
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  writer_.join();
}

void StdoutLines::Write(std::string_view line) {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    // The extra 1 is the newline: with a bound of 10 and 4 bytes waiting, a 5-byte line just fits
    // and a 6-byte line is dropped.
    if (queue_->broken || queue_->waiting_bytes + line.size() + 1 > queue_->bound) return;
    queue_->waiting.emplace_back(line).push_back('\n');
    queue_->waiting_bytes += line.size() + 1;
  }
  queue_->changed.notify_all();
}

void StdoutLines::Drain() {
  if (!queue_) return;
  std::unique_lock lock(queue_->mutex);
  while (!queue_->Idle()) {
    // The second starts afresh after each line: three lines of 0.6 s each are all waited for, but
    // one line of 1.5 s ends the wait.
    const unsigned long long before = queue_->lines_out;
    if (!queue_->changed.wait_for(lock, std::chrono::seconds(1),
                                  [&] { return queue_->Idle() || queue_->lines_out != before; })) {
      return;  // the reader took nothing for a second
    }
  }
}

}  // namespace updater::win32
