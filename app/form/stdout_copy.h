// The copy of the log on standard output, made so that it can never hold up the check: each line
// goes into a bounded queue in memory and a writer thread of its own drains it into the pipe,
// file or console. A launcher that does not read stalls only that thread; a line that finds the
// queue full is dropped, and so is whatever still waits when the process ends. A line longer than
// half the bound goes out cut in the middle, with a mark, as the window's log shows long lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/standard_output.h"

namespace updater::form {

class StdoutCopy {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;  // bytes waiting at most
  // How long the end waits for a reader that takes nothing.
  static constexpr std::chrono::milliseconds kEndStall{1000};

  // Lines go to `output` (none: nowhere). Without a thread for the writer, lines are written as
  // they come, and one line on standard error says so.
  explicit StdoutCopy(std::optional<platform::OutputHandle> output,
                      std::size_t bound = kDefaultBound);
  // Lets what waits go out (as Drain does) and ends the writer, unless it is stuck in a pipe nobody
  // reads: that one is left waiting, untouched, until the process ends.
  ~StdoutCopy();
  StdoutCopy(const StdoutCopy&) = delete;
  StdoutCopy& operator=(const StdoutCopy&) = delete;

  // Queues the line and its line end; returns at once.
  void Write(std::string_view line);

  // Waits while the writer empties the queue, and gives up once it has made no progress for
  // `stall` (nobody reads the pipe). For the end of the process.
  void Drain(std::chrono::milliseconds stall = kEndStall);

  // Lines dropped because the queue was full or the output failed.
  std::size_t Dropped() const;

 private:
  struct Queue;
  // Shared with the writer thread, which may outlive this object while stuck in a full pipe.
  std::shared_ptr<Queue> queue_;
  std::thread writer_;
};

}  // namespace updater::form
