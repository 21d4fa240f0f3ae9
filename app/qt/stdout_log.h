// The copy of the log on standard output, made so that it can never hold up the check: each line
// goes into a bounded queue in memory and a writer thread of its own drains the queue into the
// pipe or file. A launcher that does not read its pipe stalls only that thread; a line that finds
// the queue full is dropped, and so is whatever still waits when the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace updater {

class StdoutLog {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;  // bytes waiting at most

  explicit StdoutLog(int fd, std::size_t capacity = kDefaultCapacity);
  // Gives the queue a short time to empty (see Drain), then lets the writer go.
  ~StdoutLog();
  StdoutLog(const StdoutLog&) = delete;
  StdoutLog& operator=(const StdoutLog&) = delete;

  // Queues the line and its line end; returns at once.
  void Write(std::string_view line);

  // Waits while the writer empties the queue, and gives up once it has made no progress for
  // `stall` (nobody reads the pipe). For the end of the process.
  void Drain(std::chrono::milliseconds stall);

  // Lines dropped because the queue was full or the output failed.
  std::size_t Dropped() const;

 private:
  struct State;
  static void WriteLoop(const std::shared_ptr<State>& state);

  // Shared with the writer thread, which may outlive this object while blocked in a write.
  std::shared_ptr<State> state_;
};

}  // namespace updater
