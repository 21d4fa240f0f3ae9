// A floor on the rate at which a peer sends while we wait on it: fewer than `min_bytes` in a
// window of `window` spent waiting runs the window out, and the wait fails like a stall.
//
// Only time spent waiting counts: the caller records each wait with the bytes it brought, so time
// spent on other work between waits (reading local files, writing received ones) is not charged
// to the peer. A window that reaches `min_bytes` starts the next one afresh.
#pragma once

#include <chrono>
#include <cstddef>

namespace updater {

class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;

  RateFloor(std::chrono::milliseconds window, std::size_t min_bytes)
      : window_(window), min_bytes_(min_bytes) {}

  // The latest end of a wait that starts at `now`: the waiting time the window has left (none once
  // it has been waited out).
  Clock::time_point WaitLimit(Clock::time_point now) const { return now + (window_ - waited_); }

  // Records one wait and the bytes it brought.
  void Record(Clock::duration waited, std::size_t bytes) {
    waited_ += waited;
    received_ += bytes;
    if (received_ >= min_bytes_) Restart();
  }

  void Restart() {
    waited_ = {};
    received_ = 0;
  }

 private:
  Clock::duration window_;
  std::size_t min_bytes_;
  Clock::duration waited_{};
  std::size_t received_ = 0;
};

}  // namespace updater
