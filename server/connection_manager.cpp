/*
 * Checks each new socket against the limits and keeps the open connections with a count per client
 * address. Admit decides and registers under mutex_, then starts the connection or closes the
 * socket outside it. A connection reports its end through ConnectionEnded, which undoes the
 * registration and, after BeginStop, runs all_ended_ once none are left.
 */
#include "server/connection_manager.h"

#include <vector>

namespace updater::server {
namespace {

std::string AddressText(const asio::ip::tcp::socket& socket) {
  std::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

ConnectionManager::ConnectionManager(const ServeOptions& options, ServeStats& stats, LogLine log,
                                     std::function<void()> all_ended)
    : options_(options), stats_(stats), log_(std::move(log)), all_ended_(std::move(all_ended)) {}

void ConnectionManager::Admit(asio::ip::tcp::socket socket,
                              std::shared_ptr<const ServedRelease> release) {
  std::string client = AddressText(socket);
  std::error_code error;
  const std::string address = socket.remote_endpoint(error).address().to_string();
  std::shared_ptr<Connection> connection;
  std::optional<Refusal> refusal;
  {
    const std::lock_guard lock(mutex_);
    std::size_t& from_address = per_address_[address];
    if (stopping_) {
      refusal = Refusal::Stopping;
    } else if (connections_.size() >= options_.max_connections) {
      refusal = Refusal::MaxConnections;
    } else if (options_.max_per_address != 0 && from_address >= options_.max_per_address) {
      refusal = Refusal::MaxPerAddress;
    }
    if (refusal) {
      // The lookup above created an entry for a new address; it goes again when no connection
      // stands behind it.
      if (from_address == 0) per_address_.erase(address);
    } else {
      ++from_address;
      connection = std::make_shared<Connection>(std::move(socket), client, std::move(release),
                                                options_.idle_timeout, *this);
      // The map holds a weak reference: pending handlers keep the connection alive through their
      // own shared pointers.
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
  // Must come after the lock is released: Start may run its first work inside this call, and a
  // connection that ends there takes mutex_ in ConnectionEnded.
  connection->Start();
}

void ConnectionManager::ConnectionEnded(Connection& connection, std::string_view log_line) {
  log_(log_line);
  bool last = false;
  {
    const std::lock_guard lock(mutex_);
    connections_.erase(&connection);
    // Cuts off the port to get the key that Admit counted. The last colon is the one before the
    // port, even in IPv6 text.
    const std::string address = connection.Client().substr(0, connection.Client().rfind(':'));
    const auto found = per_address_.find(address);
    if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
    stats_.open = connections_.size();
    last = stopping_ && connections_.empty();
  }
  if (last) all_ended_();
}

std::optional<std::size_t> ConnectionManager::BeginStop() {
  const std::lock_guard lock(mutex_);
  if (stopping_) return std::nullopt;
  stopping_ = true;
  // At zero no end is left to run all_ended_, so the caller has to act on that result itself.
  return connections_.size();
}

bool ConnectionManager::Stopping() {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

void ConnectionManager::StopAll() {
  // These strong references keep the connections alive through the Stop calls below, made without
  // the lock while others may be erasing themselves from the map.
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
