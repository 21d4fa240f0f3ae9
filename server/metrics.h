// The server's metrics over HTTP in Prometheus' text format: "GET /metrics" on an address of its
// own, answered from the counters and closed; anything else gets 404. Off unless asked for.
#pragma once

#include <asio.hpp>

#include <functional>
#include <string>

#include "server/serve_stats.h"
#include "server/served_release.h"

namespace updater::server {

// The metrics page for the counters and the release being served to new connections.
std::string MetricsText(const ServeStats& stats, const ServedRelease& current);

class MetricsEndpoint {
 public:
  // Listens at once; throws std::system_error when the address cannot be bound.
  MetricsEndpoint(asio::io_context& io, const std::string& address, std::uint16_t port,
                  std::function<std::string()> page);
  std::uint16_t Port() const { return port_; }

 private:
  void Accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::function<std::string()> page_;
};

}  // namespace updater::server
