// A token bucket of bytes a second, shared by whoever sends under one cap: the whole server's
// connections on every io thread, or one connection alone. Each asker reserves the bytes it is
// about to send and is told when it may send them; reservations queue in the order they are made,
// so that askers share the rate evenly and each waits once, however many wait. Lock-free; it
// never blocks and never reads the clock (the caller passes the time in).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace updater::server {

class RateBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes_per_second` > 0; a turn of `turn` at the rate. The bucket holds at most 100 ms of the
  // rate, and at least one Quantum, so that a pause never lets more through at once than that;
  // it starts full.
  RateBudget(std::uint64_t bytes_per_second, std::chrono::milliseconds turn);
  RateBudget(const RateBudget&) = delete;
  RateBudget& operator=(const RateBudget&) = delete;

  std::uint64_t Rate() const { return rate_; }
  // How much one asker reserves at a time: a turn's worth of the rate, from 256 B to 1 MiB. Small
  // enough that askers take turns finely, large enough that a turn is worth a send. With many
  // sharers it is less, so that a round of one turn each takes at most a second: a player among
  // thousands never waits near the updater's minute of silence between two of its turns.
  std::uint64_t Quantum() const;
  // Counts a sharer in and out; between the two, it may reserve.
  void Join() { sharers_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() { sharers_.fetch_sub(1, std::memory_order_relaxed); }
  // What the bucket holds when full.
  std::uint64_t Burst() const { return burst_; }

  // Reserves `bytes` (at most Burst()) at `now`; they may be sent from the time returned on (now
  // or earlier when the bucket held them already).
  Clock::time_point Reserve(std::uint64_t bytes, Clock::time_point now);
  // Gives back bytes reserved but not sent.
  void GiveBack(std::uint64_t bytes);

 private:
  // The time the bytes take at the rate, rounded up to the nanosecond.
  std::int64_t Cost(std::uint64_t bytes) const;

  const std::uint64_t rate_;
  const std::uint64_t quantum_;  // with few sharers
  const std::uint64_t burst_;
  const std::int64_t burst_ns_;
  // The time, in nanoseconds of the clock, at which the bucket is empty once every reservation
  // made so far is paid: it fills at the rate from then on, up to the burst.
  std::atomic<std::int64_t> empty_at_ns_;
  std::atomic<std::uint64_t> sharers_{0};
};

}  // namespace updater::server
