// The copy of the log on standard output, for launchers that run the updater unattended: one
// UTF-8 line each. Writing never holds the caller up: lines go to a writer thread, and when the
// reader of a pipe does not keep up they wait in memory (up to a bound; later lines are then
// dropped) until the pipe drains. Nothing is written when the process has no standard output.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/windows_api.h"

namespace updater::win32 {

class StdoutLines {
 public:
  // The process's standard output, if it has one.
  StdoutLines();
  // Lines go to `output` (tests: a pipe of their own). The handle stays the caller's.
  explicit StdoutLines(HANDLE output, std::size_t bound = kDefaultBound);
  // Lets what waits go out (as Drain does) and ends the writer thread, unless it is stuck in a
  // pipe nobody reads: that one is left waiting, untouched, until the process ends.
  ~StdoutLines();
  StdoutLines(const StdoutLines&) = delete;
  StdoutLines& operator=(const StdoutLines&) = delete;

  static constexpr std::size_t kDefaultBound = 4 << 20;

  void Write(std::string_view line);
  // Waits while the lines that still wait are going out; gives up once the reader has taken
  // nothing for a second (a launcher that reads only after the process ends).
  void Drain();

 private:
  struct Queue;
  // Shared with the writer thread, which may outlive this object while stuck in a full pipe.
  std::shared_ptr<Queue> queue_;
  std::thread writer_;
};

}  // namespace updater::win32
