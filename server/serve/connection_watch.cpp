// A connection's timers for a slow client: each runs to the time its client watch names, and asks
// the watch then whether the client is to be ended. Progress only notes the time; a timer moves
// on when it fires.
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

void Connection::WatchIdle() {
  idle_timer_.expires_at(watch_.IdleLookAt());
  idle_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    if (self->watch_.LookIdle(std::chrono::steady_clock::now()) == ClientWatch::Verdict::End) {
      return self->Finish(Ending::IdleTimeout);
    }
    self->WatchIdle();
  });
}

// Armed when the server starts waiting for the rest of a line.
void Connection::WatchLine() {
  if (!handler_.MidLine()) return;
  const auto deadline =
      watch_.WatchLine(handler_.LinesTaken() + 1, std::chrono::steady_clock::now());
  if (!deadline) return;
  line_timer_.expires_at(*deadline);
  line_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    const auto& handler = self->handler_;
    const auto unfinished =
        handler.MidLine() ? std::optional(handler.LinesTaken() + 1) : std::nullopt;
    if (self->watch_.LookLine(unfinished, std::chrono::steady_clock::now()) ==
        ClientWatch::Verdict::End) {
      self->Finish(Ending::LineTimeout);
    }
  });
}

void Connection::WatchRate() {
  rate_timer_.expires_at(watch_.RateLookAt());
  rate_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    if (self->watch_.LookRate(self->HoldsBytesForClient(), std::chrono::steady_clock::now()) ==
        ClientWatch::Verdict::End) {
      return self->Finish(Ending::TooSlow);
    }
    self->WatchRate();
  });
}

}  // namespace updater::server
