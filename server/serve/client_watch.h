// How long the server waits on one client, decided without a socket or a timer: the idle timeout,
// the deadline of a request line (and of a balancer's PROXY header), and the rate floor. The
// connection tells it what moved and when, runs a timer to the times it names, and asks it then
// whether the client is to be ended. The bytes sent that the client has not taken yet (what the
// socket still holds) come from a source it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "server/serve/serve_options.h"

namespace updater::server {

class ClientWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes sent that still wait in the socket for the client to take them.
  using UnsentBytes = std::function<std::uint64_t()>;

  // `limits` are the server's, shared by every connection: they outlive the watch.
  ClientWatch(const ConnectionLimits& limits, Clock::time_point now, UnsentBytes unsent);

  // Bytes came from the client, or went to it: progress.
  void NoteReceived(std::uint64_t bytes, Clock::time_point now);
  void NoteSent(std::uint64_t bytes, Clock::time_point now);
  std::uint64_t Received() const { return received_; }
  std::uint64_t Sent() const { return sent_; }

  // A pause for the rate caps' budget: the server's own wait, neither idle nor too slow.
  void NotePauseBegun();
  void NotePauseEnded();
  bool Paused() const { return paused_; }

  enum class Verdict { Wait, End };

  // No byte moved in either direction for the idle timeout. A pause for the caps counts as
  // progress as long as the client has taken what was sent before it.
  Clock::time_point IdleLookAt() const { return last_progress_ + limits_.idle_timeout; }
  Verdict LookIdle(Clock::time_point now);

  // The server begins to wait for the rest of request line `line` (1 for the first): its
  // deadline, when this begins a watch; nothing when that line is watched already.
  std::optional<Clock::time_point> WatchLine(std::size_t line, Clock::time_point now);
  // `unfinished` is the line whose rest the server still waits for (nothing: none). The watched
  // line still not whole at its deadline ends the client, however its bytes trickle in.
  Verdict LookLine(std::optional<std::size_t> unfinished, Clock::time_point now) const;
  // A balancer sends its header as it connects: one not whole by then is missing.
  Clock::time_point HeaderDeadline() const { return started_ + limits_.line_deadline; }

  // The rate floor: while the server waits on the client, the client must move `rate_floor`
  // bytes in every `rate_window`. Looked at once a window; a client the server waited on at two
  // looks in a row that moved fewer bytes than the floor between them ends. A window in which
  // the connection paused for the caps is the server's own wait: it never counts.
  bool HasRateFloor() const { return limits_.rate_floor > 0; }
  Clock::time_point RateLookAt() const { return last_rate_look_ + limits_.rate_window; }
  // `holding`: the server holds bytes the socket had no room for, or waits for the rest of a
  // line; it also waits on the client while the socket holds bytes the client has not taken.
  Verdict LookRate(bool holding, Clock::time_point now);

 private:
  // Bytes the client has moved: those it sent, and those it took of what was sent to it.
  std::uint64_t Taken() const;

  const ConnectionLimits& limits_;
  UnsentBytes unsent_;
  Clock::time_point started_;
  Clock::time_point last_progress_;
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t pauses_ = 0;      // begun
  std::size_t watched_line_ = 0;  // 0: none
  Clock::time_point line_deadline_;
  // At the rate floor's last look: when, what the client had taken, whether the server waited on
  // it, and the pauses begun by then.
  Clock::time_point last_rate_look_;
  std::uint64_t taken_at_look_ = 0;
  std::uint64_t pauses_at_look_ = 0;
  bool waited_at_look_ = false;
  bool paused_ = false;
};

}  // namespace updater::server
