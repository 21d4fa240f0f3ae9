// What one connection may send now under the rate caps: its own cap first, then the server's, so
// that a connection held back by its own cap never holds a share of the server's rate while it
// waits. Used by the connection alone (on its strand); the server's budget is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "server/serve/rate_budget.h"
#include "server/serve/serve_stats.h"

namespace updater::server {

// A turn of the server's budget is short, so that a connection that joins many waits little for
// its first bytes; a connection's own is longer, so that a low cap costs few wake-ups.
inline constexpr std::chrono::milliseconds kServerTurn{5};
inline constexpr std::chrono::milliseconds kConnectionTurn{20};
// Replies this small go at once and are charged afterwards: a player joining many must not wait
// a whole round for a greeting or a file's header.
inline constexpr std::uint64_t kSmallSend = 64;

class SendPacer {
 public:
  using Clock = RateBudget::Clock;

  // `server` (may be null: no server cap) outlives the pacer, which shares it until Close;
  // `own_rate` 0: no cap of its own.
  SendPacer(RateBudget* server, std::uint64_t own_rate);
  SendPacer(const SendPacer&) = delete;
  SendPacer& operator=(const SendPacer&) = delete;

  bool Capped() const { return server_ != nullptr || own_.has_value(); }
  // How much one turn holds (when capped).
  std::uint64_t Quantum() const;

  struct Answer {
    std::uint64_t bytes = 0;            // that may be sent now; 0: wait
    Clock::time_point until;            // when bytes is 0: when to ask again
    RateCap cap = RateCap::Connection;  // when bytes is 0: the cap waited for
  };
  // Bytes that may be sent now, at most `want` (> 0); when none, how long to wait.
  Answer Ask(std::uint64_t want, Clock::time_point now);
  // Of what Ask allowed, `bytes` went.
  void Sent(std::uint64_t bytes);
  // `bytes` that went without asking (a protocol word or a file's header, at most kSmallSend) are
  // charged to the budgets, which the next turns then wait for.
  void Charge(std::uint64_t bytes, Clock::time_point now);
  // What was allowed or reserved and not sent goes back to the budgets. (A full socket keeps its
  // allowance: it goes as soon as there is room.)
  void GiveBack();
  // Gives back, and no longer shares the server's budget (the connection ends).
  void Close();

 private:
  enum class Stage { None, Own, Server };
  void Advance(Clock::time_point now);

  RateBudget* server_;
  bool closed_ = false;
  std::optional<RateBudget> own_;
  std::uint64_t allowed_ = 0;   // reserved from every budget, and due: may be sent
  std::uint64_t reserved_ = 0;  // the next turn, waiting for `stage_`'s budget to be due at `due_`
  Stage stage_ = Stage::None;
  Clock::time_point due_;
};

}  // namespace updater::server
