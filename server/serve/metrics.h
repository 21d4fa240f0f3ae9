// The server's metrics over HTTP in Prometheus' text format: "GET /metrics" on an address of its
// own, answered from the counters and closed; anything else gets 404. Off unless asked for.
#pragma once

#include <asio.hpp>

#include <functional>
#include <memory>
#include <string>

#include "server/serve/bounded_acceptor.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"

namespace updater::server {

// The metrics page for the counters and the release being served to new connections.
std::string MetricsText(const ServeStats& stats, const ServedRelease& current);

class MetricsEndpoint {
 public:
  // Listens at once, on the io_context's threads, with at most `most_open` connections at once;
  // throws std::system_error when the address cannot be bound.
  MetricsEndpoint(asio::io_context& io, const std::string& address, std::uint16_t port,
                  std::size_t most_open, std::function<std::string()> page);
  std::uint16_t Port() const { return acceptor_.Port(); }

 private:
  BoundedAcceptor acceptor_;
};

}  // namespace updater::server
