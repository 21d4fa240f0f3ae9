/*
 * Keeps byte counts and times for one client and answers, when asked, whether to wait or end it.
 * The Note calls feed the idle and rate checks; each look that says Wait may move its own
 * reference time, from which the next look is due.
 */
#include "server/serve/client_watch.h"

#include <algorithm>

namespace updater::server {

ClientWatch::ClientWatch(const ConnectionLimits& limits, Clock::time_point now, UnsentBytes unsent)
    : limits_(limits),
      unsent_(std::move(unsent)),
      started_(now),
      last_progress_(now),
      last_rate_look_(now) {}

void ClientWatch::NoteReceived(std::uint64_t bytes, Clock::time_point now) {
  received_ += bytes;
  last_progress_ = now;
}

void ClientWatch::NoteSent(std::uint64_t bytes, Clock::time_point now) {
  sent_ += bytes;
  last_progress_ = now;
}

void ClientWatch::NotePauseBegun() {
  paused_ = true;
  ++pauses_;
}

void ClientWatch::NotePauseEnded() {
  paused_ = false;
}

ClientWatch::Verdict ClientWatch::LookIdle(Clock::time_point now) {
  if (now - last_progress_ < limits_.idle_timeout) return Verdict::Wait;
  if (!paused_ || unsent_() > 0) return Verdict::End;
  // Moves the next idle look a full timeout ahead.
  last_progress_ = now;
  return Verdict::Wait;
}

std::optional<ClientWatch::Clock::time_point> ClientWatch::WatchLine(std::size_t line,
                                                                     Clock::time_point now) {
  // Asking again for the same line must not extend its deadline.
  if (line == watched_line_) return std::nullopt;
  watched_line_ = line;
  line_deadline_ = now + limits_.line_deadline;
  return line_deadline_;
}

ClientWatch::Verdict ClientWatch::LookLine(std::optional<std::size_t> unfinished,
                                           Clock::time_point now) const {
  const bool overdue = unfinished && *unfinished == watched_line_ && now >= line_deadline_;
  return overdue ? Verdict::End : Verdict::Wait;
}

std::uint64_t ClientWatch::Taken() const {
  // With 100 received, 1000 sent and 300 unsent this gives 800. The min keeps the subtraction from
  // wrapping below 0.
  return received_ + sent_ - std::min(sent_, unsent_());
}

ClientWatch::Verdict ClientWatch::LookRate(bool holding, Clock::time_point now) {
  const std::uint64_t taken = Taken();
  // Comparing pause counts also catches a pause that began and ended between two looks, which
  // paused_ alone would miss.
  const bool waited = (holding || unsent_() > 0) && !paused_ && pauses_ == pauses_at_look_;
  if (waited && waited_at_look_ && taken - taken_at_look_ < limits_.rate_floor) {
    return Verdict::End;
  }
  last_rate_look_ = now;
  taken_at_look_ = taken;
  waited_at_look_ = waited;
  pauses_at_look_ = pauses_;
  return Verdict::Wait;
}

}  // namespace updater::server
