#include "server/serve/rate_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace updater::server {
namespace {

constexpr std::uint64_t kLeastQuantum = 256;
constexpr std::uint64_t kMostQuantum = 1024 * 1024;

std::int64_t Nanoseconds(RateBudget::Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

RateBudget::RateBudget(std::uint64_t bytes_per_second, std::chrono::milliseconds turn)
    : rate_(std::max<std::uint64_t>(1, bytes_per_second)),
      quantum_(std::clamp(static_cast<std::uint64_t>(static_cast<double>(rate_) *
                                                     std::chrono::duration<double>(turn).count()),
                          kLeastQuantum, kMostQuantum)),
      burst_(std::max(rate_ / 10, quantum_)),
      burst_ns_(Cost(burst_)),
      // Empty long enough ago that the bucket is full at any time the clock can give.
      empty_at_ns_(std::numeric_limits<std::int64_t>::min() / 2) {}

std::int64_t RateBudget::Cost(std::uint64_t bytes) const {
  // A double keeps 53 bits: exact enough for any size and rate, and no overflow on the way.
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate_)));
}

std::uint64_t RateBudget::Quantum() const {
  const std::uint64_t sharers =
      std::max<std::uint64_t>(1, sharers_.load(std::memory_order_relaxed));
  return std::max(kLeastQuantum, std::min(quantum_, rate_ / sharers));
}

RateBudget::Clock::time_point RateBudget::Reserve(std::uint64_t bytes, Clock::time_point now) {
  const std::int64_t now_ns = Nanoseconds(now);
  const std::int64_t cost = Cost(bytes);
  std::int64_t empty_at = empty_at_ns_.load(std::memory_order_relaxed);
  std::int64_t after = 0;
  do {
    // A bucket left alone longer than the burst is full, never fuller.
    after = std::max(empty_at, now_ns - burst_ns_) + cost;
  } while (!empty_at_ns_.compare_exchange_weak(empty_at, after, std::memory_order_relaxed));
  if (after <= now_ns) return now;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(after)));
}

void RateBudget::GiveBack(std::uint64_t bytes) {
  if (bytes == 0) return;
  empty_at_ns_.fetch_sub(Cost(bytes), std::memory_order_relaxed);
}

}  // namespace updater::server
