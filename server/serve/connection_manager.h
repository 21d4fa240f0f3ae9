// Every connection that is open, and the limits on them: how many at once, how many from one
// client address (for a balancer's connection, the player's address its PROXY header names), and
// the rate they share. It admits or refuses each accepted socket, notes each end, and at a stop
// refuses every newcomer and can end all that are left. While it drains, newcomers are greeted (a
// balancer's health check still passes) but refused a dialogue; the transfers under way, those
// admitted before, go on.
#pragma once

#include <asio.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/serve/address_limit.h"
#include "server/serve/connection.h"
#include "server/serve/rate_budget.h"
#include "server/serve/serve_options.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"

namespace updater::server {

class ConnectionManager : public ConnectionOwner {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // `all_ended` runs when the last transfer under way ends after BeginStop.
  ConnectionManager(const ServeOptions& options, ServeStats& stats, LogLine log,
                    std::function<void()> all_ended);
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Starts a connection on `socket` serving `release`, or closes the socket when a limit refuses
  // it (and logs why). Safe from any thread.
  void Admit(ConnectionSocket socket, std::shared_ptr<const ServedRelease> release);

  // From now on newcomers are refused a dialogue. The transfers under way.
  std::size_t BeginDrain();
  // Newcomers get their dialogue again, unless a stop has begun; false then.
  bool EndDrain();
  // From now on every newcomer is refused: at once, or, with `keep_accepting`, as while draining.
  // The transfers under way; nothing when a stop had begun already.
  std::optional<std::size_t> BeginStop(bool keep_accepting);
  // Ends every connection still open where it stands.
  void StopAll();

  void ConnectionEnded(Connection& connection, std::string_view log_line) override;
  ServeStats& Stats() override { return stats_; }
  void Log(std::string_view line) override { log_(line); }
  std::optional<std::string> TakeAddress(const asio::ip::address& player,
                                         Refusal& refusal) override;
  RateBudget* ServerBudget() override { return rate_ ? &*rate_ : nullptr; }
  std::shared_ptr<RateBudget> PlayerBudget(const std::string& address_key) override;

 private:
  const ServeOptions& options_;
  ServeStats& stats_;
  LogLine log_;
  std::function<void()> all_ended_;
  std::optional<RateBudget> rate_;  // shared by every connection, without the mutex

  struct Open {
    std::weak_ptr<Connection> connection;
    bool stop_waits = true;  // a transfer admitted while not draining: a stop waits for it
  };

  void SetDraining(bool draining);
  // The per-address limits, the one place a client's address takes a slot (its own, and its
  // network's for IPv6): the key it is counted under, or nothing, with the limit that refused
  // it, when its client or its network has its limit. Under the mutex.
  std::optional<std::string> TakeAddressLocked(const asio::ip::address& player,
                                               std::optional<Refusal>& refusal);
  // Gives back the slots a connection counted under `key` holds. Under the mutex.
  void ReleaseAddressLocked(const std::string& key);

  std::mutex mutex_;  // guards everything below
  std::unordered_map<Connection*, Open> connections_;
  std::size_t transfers_ = 0;
  AddressLimit per_address_;
  AddressLimit per_network_;
  // Each counted client's rate budget, while it has connections open (with a cap per player).
  std::unordered_map<std::string, std::shared_ptr<RateBudget>> player_budgets_;
  bool refusing_ = false;  // newcomers are refused at once (a stop that closes the listener)
  bool stop_begun_ = false;
  bool draining_ = false;
};

}  // namespace updater::server
