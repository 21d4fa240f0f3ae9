/*
 * Admits or refuses each accepted socket and keeps count of the connections until they end. Admit
 * checks the limits and enters the connection in the table under one hold of the mutex, then
 * starts it; the connection reports its end to ConnectionEnded, which removes it. Once BeginStop
 * has set its flag, the connection that leaves the table empty runs the all-ended callback. The
 * table's pointers are weak, so it keeps no connection alive.
 */
#include "server/connection_manager.h"

#include <vector>

namespace updater::server {
ConnectionManager::ConnectionManager(const ServeOptions& options, ServeStats& stats, LogLine log,
                                     std::function<void()> all_ended)
    : options_(options),
      stats_(stats),
      log_(std::move(log)),
      all_ended_(std::move(all_ended)),
      per_address_(options.max_per_address) {
  // With a max_rate of 0 the budget stays empty and ServerBudget returns null.
  if (options.max_rate > 0) rate_.emplace(options.max_rate, kServerTurn);
  stats_.rate_cap[static_cast<std::size_t>(RateCap::Server)] = options.max_rate;
  stats_.rate_cap[static_cast<std::size_t>(RateCap::Connection)] =
      options.limits.max_rate_per_connection;
}

void ConnectionManager::Admit(asio::ip::tcp::socket socket,
                              std::shared_ptr<const ServedRelease> release) {
  // A client that reset the connection before its accept has no address any more: it is not
  // counted under any, and its connection ends at its first read.
  std::error_code error;
  const auto peer = socket.remote_endpoint(error);
  const std::string client =
      error ? "unknown" : peer.address().to_string() + ":" + std::to_string(peer.port());
  std::string key = error ? std::string() : ClientKey(peer.address());
  std::shared_ptr<Connection> connection;
  std::optional<Refusal> refusal;
  {
    const std::lock_guard lock(mutex_);
    // The address check comes last because a successful Take is paired with the Release in
    // ConnectionEnded: a refusal after it would leave a place taken. With max_connections at 2 and
    // two open, the third is refused before its address is counted.
    if (stopping_) {
      refusal = Refusal::Stopping;
    } else if (connections_.size() >= options_.max_connections) {
      refusal = Refusal::MaxConnections;
    } else if (!key.empty() && !per_address_.Take(key)) {
      refusal = Refusal::MaxPerAddress;
    }
    if (!refusal) {
      // The socket is moved from only here, so a refused one is still Admit's to close.
      connection = std::make_shared<Connection>(std::move(socket), client, std::move(key),
                                                std::move(release), options_.limits, *this);
      connections_.emplace(connection.get(), connection);
      stats_.open = connections_.size();
    }
  }
  if (refusal) {
    stats_.refused[static_cast<std::size_t>(*refusal)]++;
    socket.close(error);
    log_(client + " refused: " + std::string(RefusalLabel(*refusal)));
    return;
  }
  stats_.accepted++;
  // Started after the table holds it and the mutex is free: Start may run its first steps at once,
  // and a connection that ends there comes back into ConnectionEnded, which locks the same mutex.
  connection->Start();
}

void ConnectionManager::ConnectionEnded(Connection& connection, std::string_view log_line) {
  log_(log_line);
  bool last = false;
  {
    const std::lock_guard lock(mutex_);
    connections_.erase(&connection);
    if (!connection.AddressKey().empty()) per_address_.Release(connection.AddressKey());
    stats_.open = connections_.size();
    // True at one end only, since nothing is admitted once stopping_ is set. The callback runs
    // below, outside the mutex, so it may call this manager.
    last = stopping_ && connections_.empty();
  }
  if (last) all_ended_();
}

// A result of 0 means no connection is left whose end would run the all-ended callback, so the
// caller must act on it.
std::optional<std::size_t> ConnectionManager::BeginStop() {
  const std::lock_guard lock(mutex_);
  if (stopping_) return std::nullopt;
  stopping_ = true;
  return connections_.size();
}

bool ConnectionManager::Stopping() {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

void ConnectionManager::StopAll() {
  // Strong pointers are collected under the mutex and used after it is released, so each
  // connection lives through its Stop call and none is stopped with the mutex held.
  std::vector<std::shared_ptr<Connection>> left;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, weak] : connections_) {
      if (auto connection = weak.lock()) left.push_back(std::move(connection));
    }
  }
  for (const auto& connection : left) connection->Stop();
}

}  // namespace updater::server
