// The serving side of update-server: accepts connections on an io_context run by a thread per
// core and hands each to the connection manager with the release current at its accept; takes a
// newly published release on Reload (SIGHUP) and stops gracefully on Stop (SIGTERM).
#pragma once

#include <asio.hpp>

#include <memory>
#include <mutex>

#include "server/connection_manager.h"
#include "server/metrics.h"
#include "server/serve_options.h"
#include "server/serve_stats.h"
#include "server/served_release.h"
#include "server/store.h"

namespace updater::server {

class Server {
 public:
  // Loads the current release and starts listening. Throws StoreError or std::system_error.
  explicit Server(ServeOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const { return port_; }
  // The metrics port, 0 when metrics are off.
  std::uint16_t MetricsPort() const { return metrics_ ? metrics_->Port() : 0; }

  // Serves on the configured number of threads until a stop has finished. With `signals`,
  // SIGHUP reloads, and SIGTERM or SIGINT stop (a second one ends every transfer at once).
  void Run(bool signals);

  // Takes the store's current release for new connections; a connection keeps the release it
  // started with. Safe from any thread. On failure the old release stays and the failure is
  // logged.
  void Reload();
  // Stops accepting; connections under way go on until they end or the stop deadline passes,
  // then Run returns. Safe from any thread.
  void Stop();

  std::shared_ptr<const ServedRelease> CurrentRelease() const;
  ServeStats& Stats() { return stats_; }

 private:
  void Accept();
  void WaitForSignal();
  void StopOnIo();
  void ArmStopDeadline(std::chrono::milliseconds after);
  void Log(std::string_view line);

  ServeOptions options_;
  Store store_;
  asio::io_context io_;
  ServeStats stats_;
  ConnectionManager connections_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer stop_deadline_;
  asio::steady_timer accept_pause_;
  std::uint16_t port_ = 0;
  std::unique_ptr<MetricsEndpoint> metrics_;

  mutable std::mutex mutex_;  // guards the release below
  std::shared_ptr<const ServedRelease> current_;
};

}  // namespace updater::server
