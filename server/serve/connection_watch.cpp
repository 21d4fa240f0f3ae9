// A connection's looks at a slow client: it waits in its loop's watch queue for the nearest of the
// times its client watch names (the idle timeout, the watched line's deadline, the rate floor's
// next look, a balancer's header), and each look is asked at its own time, whether the client is
// to be ended. Progress only notes the time; the connection is queued again once it is looked at.
#include <algorithm>
#include <array>

#include "server/serve/connection.h"

namespace updater::server {

void Connection::NoteSent(std::uint64_t bytes) {
  watch_.NoteSent(bytes, std::chrono::steady_clock::now());
  owner_.Stats().bytes_sent += bytes;
}

// The server waits on the client for room to send, or for the rest of a line.
bool Connection::HoldsBytesForClient() const {
  return !out_.empty() || payload_left_ > 0 || (reading_ && handler_.MidLine());
}

std::chrono::steady_clock::time_point Connection::NextLookAt() const {
  auto at = std::min(watch_.IdleLookAt(), line_look_);
  if (watch_.HasRateFloor()) at = std::min(at, watch_.RateLookAt());
  if (proxy_header_) at = std::min(at, watch_.HeaderDeadline());
  return at;
}

void Connection::ArmWatch() {
  watch_queue_.Queue(*this, NextLookAt());
}

// The looks whose time has come, the earliest first; each may end the client.
void Connection::LookAtClient() {
  enum class Look { Header, Line, Idle, Rate };
  using Due = std::pair<std::chrono::steady_clock::time_point, Look>;
  std::array<Due, 4> due;
  std::size_t count = 0;
  if (proxy_header_) due[count++] = {watch_.HeaderDeadline(), Look::Header};
  if (line_look_ != std::chrono::steady_clock::time_point::max()) {
    due[count++] = {line_look_, Look::Line};
  }
  due[count++] = {watch_.IdleLookAt(), Look::Idle};
  if (watch_.HasRateFloor()) due[count++] = {watch_.RateLookAt(), Look::Rate};
  std::sort(due.begin(), due.begin() + static_cast<std::ptrdiff_t>(count));
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count && due[i].first <= now && !ended_; ++i) {
    switch (due[i].second) {
      case Look::Header:
        // A balancer sends its header as it connects: one not whole by then is missing.
        Finish(Ending::NoProxyHeader);
        break;
      case Look::Line: {
        line_look_ = std::chrono::steady_clock::time_point::max();
        const auto unfinished =
            handler_.MidLine() ? std::optional(handler_.LinesTaken() + 1) : std::nullopt;
        if (watch_.LookLine(unfinished, now) == ClientWatch::Verdict::End) {
          Finish(Ending::LineTimeout);
        }
        break;
      }
      case Look::Idle:
        if (watch_.LookIdle(now) == ClientWatch::Verdict::End) Finish(Ending::IdleTimeout);
        break;
      case Look::Rate:
        if (watch_.LookRate(HoldsBytesForClient(), now) == ClientWatch::Verdict::End) {
          Finish(Ending::TooSlow);
        }
        break;
    }
  }
  if (!ended_) ArmWatch();
}

// Called when the server starts waiting for the rest of a line.
void Connection::WatchLine() {
  if (!handler_.MidLine()) return;
  const auto deadline =
      watch_.WatchLine(handler_.LinesTaken() + 1, std::chrono::steady_clock::now());
  if (!deadline) return;
  line_look_ = *deadline;
  ArmWatch();
}

}  // namespace updater::server
