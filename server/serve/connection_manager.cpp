/*
 * Admits each accepted socket or refuses it, and keeps the table of open connections with the
 * slots they hold. An admitted connection calls back through the ConnectionOwner methods: for a
 * balancer's player it takes a slot and then asks for that player's budget, and its end gives the
 * slots back. One mutex guards the table, the slot counts and the drain and stop flags, while
 * logging, Start, Stop and the all-ended callback run outside it. After a stop begins, the count
 * of transfers can only fall, and its last decrement reports the end.
 */
#include "server/serve/connection_manager.h"

#include <algorithm>
#include <vector>

namespace updater::server {
ConnectionManager::ConnectionManager(const ServeOptions& options, ServeStats& stats, LogLine log,
                                     std::function<void()> all_ended)
    : options_(options),
      stats_(stats),
      log_(std::move(log)),
      all_ended_(std::move(all_ended)),
      per_address_(options.max_per_address),
      per_network_(options.max_per_network) {
  // A rate of 0 means no cap: the budget stays unmade and ServerBudget gives null.
  if (options.max_rate > 0) rate_.emplace(options.max_rate, kServerTurn);
  stats_.rate_cap[static_cast<std::size_t>(RateCap::Server)] = options.max_rate;
  stats_.rate_cap[static_cast<std::size_t>(RateCap::Connection)] =
      options.limits.max_rate_per_connection;
  stats_.rate_cap[static_cast<std::size_t>(RateCap::Address)] = options.max_rate_per_address;
}

void ConnectionManager::Admit(ConnectionSocket socket,
                              std::shared_ptr<const ServedRelease> release) {
  // A client that reset the connection before its accept has no address any more: it is not
  // counted under any, and its connection ends at its first read.
  std::error_code error;
  const auto peer = socket.remote_endpoint(error);
  const std::string client = error ? "unknown" : ClientName(peer);
  // A balancer's own address is not limited: the players its header names are, once it names
  // them.
  const bool from_balancer =
      !error &&
      std::any_of(options_.proxy_from.begin(), options_.proxy_from.end(),
                  [&](const AddressRange& range) { return range.Contains(peer.address()); });
  const bool counted = !error && !from_balancer;
  std::shared_ptr<Connection> connection;
  std::optional<Refusal> refusal;
  bool draining = false;
  {
    const std::lock_guard lock(mutex_);
    std::optional<std::string> key;
    // The address is tried last, so a newcomer refused for a stop or a full server holds no slot
    // that would need giving back. With max_connections at 100, the 101st is refused because 100
    // are already in the table.
    if (refusing_) {
      refusal = Refusal::Stopping;
    } else if (connections_.size() >= options_.max_connections) {
      refusal = Refusal::MaxConnections;
    } else if (counted) {
      key = TakeAddressLocked(peer.address(), refusal);
    }
    if (!refusal) {
      // The socket is moved only here, so on a refusal it is still ours to close below. An empty
      // key marks a connection that holds no address slot, and ConnectionEnded then releases none.
      connection =
          std::make_shared<Connection>(std::move(socket), client, key.value_or(""),
                                       std::move(release), options_.limits, *this, from_balancer);
      // The flag is copied under the mutex so that the table entry, the transfer count and
      // RefuseDialogue below agree even if a drain begins or ends meanwhile.
      draining = draining_;
      connections_.emplace(connection.get(), Open{connection, !draining});
      if (!draining) ++transfers_;
      stats_.open = connections_.size();
    }
  }
  if (refusal) {
    stats_.refused[static_cast<std::size_t>(*refusal)]++;
    socket.close(error);
    log_(client + " refused: " + std::string(RefusalLabel(*refusal)));
    return;
  }
  // Both calls are made without the mutex, which is not recursive: the connection's calls back
  // into ConnectionEnded, TakeAddress and PlayerBudget lock it themselves.
  if (draining) connection->RefuseDialogue();
  connection->Start();
}

// The slots are free before the end is logged (and before the client's socket closes): whoever
// acts on either, a player coming straight back among them, finds its room.
void ConnectionManager::ConnectionEnded(Connection& connection, std::string_view log_line) {
  bool last = false;
  {
    const std::lock_guard lock(mutex_);
    const auto found = connections_.find(&connection);
    if (found != connections_.end()) {
      // Connections admitted while draining were never counted, so they don't lower the count.
      // With two transfers at BeginStop, the first end leaves 1 and the second leaves 0, which
      // alone sets `last`.
      if (found->second.stop_waits) last = --transfers_ == 0 && stop_begun_;
      connections_.erase(found);
    }
    if (!connection.AddressKey().empty()) ReleaseAddressLocked(connection.AddressKey());
    stats_.open = connections_.size();
  }
  if (!log_line.empty()) log_(log_line);
  if (last) all_ended_();
}

std::optional<std::string> ConnectionManager::TakeAddress(const asio::ip::address& player,
                                                          Refusal& refusal) {
  const std::lock_guard lock(mutex_);
  std::optional<Refusal> refused;
  auto key = TakeAddressLocked(player, refused);
  if (refused) refusal = *refused;
  return key;
}

std::optional<std::string> ConnectionManager::TakeAddressLocked(const asio::ip::address& player,
                                                                std::optional<Refusal>& refusal) {
  // The network is derived from the key, so the key alone is enough to release both slots later.
  std::string key = ClientKey(player);
  const std::string network = NetworkKey(key);
  if (!per_address_.Take(key)) {
    refusal = Refusal::MaxPerAddress;
    return std::nullopt;
  }
  if (!network.empty() && !per_network_.Take(network)) {
    // The address slot was already taken, and the caller gets no key to release it with, so it
    // goes back here.
    per_address_.Release(key);
    refusal = Refusal::MaxPerNetwork;
    return std::nullopt;
  }
  return key;
}

void ConnectionManager::ReleaseAddressLocked(const std::string& key) {
  per_address_.Release(key);
  if (const std::string network = NetworkKey(key); !network.empty()) per_network_.Release(network);
  // A connection may still hold the shared budget; dropping the map's reference only means the
  // client's next connection starts a new one.
  if (per_address_.Open(key) == 0) player_budgets_.erase(key);
}

std::shared_ptr<RateBudget> ConnectionManager::PlayerBudget(const std::string& address_key) {
  if (options_.max_rate_per_address == 0 || address_key.empty()) return nullptr;
  const std::lock_guard lock(mutex_);
  // Only a key a connection holds a count under has a budget: the last to end takes it along.
  if (per_address_.Open(address_key) == 0) return nullptr;
  // A new key gets a null entry, filled at once; later connections under the same key share that
  // budget.
  auto& budget = player_budgets_[address_key];
  if (!budget)
    budget = std::make_shared<RateBudget>(options_.max_rate_per_address, kConnectionTurn);
  return budget;
}

void ConnectionManager::SetDraining(bool draining) {
  draining_ = draining;
  stats_.draining = draining;
}

std::size_t ConnectionManager::BeginDrain() {
  const std::lock_guard lock(mutex_);
  SetDraining(true);
  return transfers_;
}

bool ConnectionManager::EndDrain() {
  const std::lock_guard lock(mutex_);
  // Lifting the drain after a stop would admit new transfers and raise the count the stop is
  // waiting on.
  if (stop_begun_) return false;
  SetDraining(false);
  return true;
}

// A returned 0 means no transfer is left to end, so `all_ended` will not run and the caller must
// not wait for it.
std::optional<std::size_t> ConnectionManager::BeginStop(bool keep_accepting) {
  const std::lock_guard lock(mutex_);
  if (stop_begun_) return std::nullopt;
  stop_begun_ = true;
  if (keep_accepting) {
    SetDraining(true);
  } else {
    refusing_ = true;
  }
  return transfers_;
}

void ConnectionManager::StopAll() {
  // Strong references are gathered first and stopped after the mutex is released, since an ending
  // connection locks it and erases its own entry from the table.
  std::vector<std::shared_ptr<Connection>> left;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, open] : connections_) {
      if (auto connection = open.connection.lock()) left.push_back(std::move(connection));
    }
  }
  for (const auto& connection : left) connection->Stop();
}

}  // namespace updater::server
