// What a listener does after a failed accept (no descriptor left, most likely): it waits
// kAcceptPause before the next one, so that it never spins on a connection it cannot take, and
// logs at most one line a second, saying how many failures came since the line before.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater::server {

inline constexpr std::chrono::milliseconds kAcceptPause{100};
inline constexpr std::chrono::seconds kAcceptLogInterval{1};

class AcceptFailures {
 public:
  using Clock = std::chrono::steady_clock;

  // One failure, for `reason`, at `now`: the line to log, or nothing when a line was logged less
  // than kAcceptLogInterval before.
  std::optional<std::string> Failed(std::string_view reason, Clock::time_point now);

 private:
  std::optional<Clock::time_point> logged_at_;
  std::uint64_t unlogged_ = 0;
};

}  // namespace updater::server
