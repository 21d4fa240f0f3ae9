// Every connection that is open, and the limits on them: how many at once, how many from one
// client address (for a balancer's connection, the player's address its PROXY header names), and
// the rate they share. It admits or refuses each accepted socket, notes each end, and at a stop
// refuses every newcomer and can end all that are left.
#pragma once

#include <asio.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/address_limit.h"
#include "server/connection.h"
#include "server/rate_budget.h"
#include "server/serve_options.h"
#include "server/serve_stats.h"
#include "server/served_release.h"

namespace updater::server {

class ConnectionManager : public ConnectionOwner {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // `all_ended` runs when the last connection ends after BeginStop.
  ConnectionManager(const ServeOptions& options, ServeStats& stats, LogLine log,
                    std::function<void()> all_ended);
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Starts a connection on `socket` serving `release`, or closes the socket when a limit refuses
  // it (and logs why). Safe from any thread.
  void Admit(asio::ip::tcp::socket socket, std::shared_ptr<const ServedRelease> release);

  // From now on every newcomer is refused. The number of connections still open; nothing when
  // a stop had begun already.
  std::optional<std::size_t> BeginStop();
  bool Stopping();
  // Ends every connection still open where it stands.
  void StopAll();

  void ConnectionEnded(Connection& connection, std::string_view log_line) override;
  ServeStats& Stats() override { return stats_; }
  bool TakeAddress(const std::string& key) override;
  RateBudget* ServerBudget() override { return rate_ ? &*rate_ : nullptr; }

 private:
  const ServeOptions& options_;
  ServeStats& stats_;
  LogLine log_;
  std::function<void()> all_ended_;
  std::optional<RateBudget> rate_;  // shared by every connection, without the mutex

  std::mutex mutex_;  // guards everything below
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
  AddressLimit per_address_;
  bool stopping_ = false;
};

}  // namespace updater::server
