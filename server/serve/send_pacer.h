// What one connection may send now under the rate caps: its own cap first, then its player's
// (every connection from one address shares it), then the server's, so that a connection held
// back by a finer cap never holds a share of a coarser one while it waits. Only payload bytes
// are paced: protocol words, the list and a file's header go at once and cost no budget, so a
// check never waits behind downloads. Used by the connection alone (on its strand); the
// player's and the server's budgets are shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "server/serve/rate_budget.h"
#include "server/serve/serve_stats.h"

namespace updater::server {

// A turn of the server's budget is short, so that a connection that joins many waits little for
// its first bytes; a connection's own (and its player's) is longer, so that a low cap costs few
// wake-ups.
inline constexpr std::chrono::milliseconds kServerTurn{5};
inline constexpr std::chrono::milliseconds kConnectionTurn{20};

class SendPacer {
 public:
  using Clock = RateBudget::Clock;

  // `server` (may be null: no server cap) outlives the pacer, which shares it until Close;
  // `own_rate` 0: no cap of its own.
  SendPacer(RateBudget* server, std::uint64_t own_rate);
  SendPacer(const SendPacer&) = delete;
  SendPacer& operator=(const SendPacer&) = delete;

  // Shares `player` (null: no cap per player) from now on, until Close; call it once, before the
  // first Ask.
  void SharePlayers(std::shared_ptr<RateBudget> player);

  bool Capped() const { return !chain_.empty(); }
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
  // What was allowed or reserved and not sent goes back to the budgets. (A full socket keeps its
  // allowance: it goes as soon as there is room.)
  void GiveBack();
  // Gives back, and no longer shares the player's or the server's budget (the connection ends).
  void Close();

 private:
  struct Stage {
    RateBudget* budget;
    RateCap cap;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  void Chain();
  void Advance(Clock::time_point now);

  RateBudget* server_;
  // Apart from the pacer: most connections have no cap of their own.
  std::unique_ptr<RateBudget> own_;
  std::shared_ptr<RateBudget> player_;
  bool closed_ = false;
  std::vector<Stage> chain_;    // the budgets a turn is reserved from, finest first
  std::uint64_t allowed_ = 0;   // reserved from every budget, and due: may be sent
  std::uint64_t reserved_ = 0;  // the next turn, reserved from the budgets up to `stage_`'s
  std::size_t stage_ = kNone;   // whose reservation is due at `due_`; kNone: none waits
  Clock::time_point due_;
};

}  // namespace updater::server
