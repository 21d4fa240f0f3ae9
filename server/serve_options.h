// What `update-server serve` is told: where the store is, where to listen, and its limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "server/store.h"
#include "update/protocol.h"

namespace updater::server {

struct ServeOptions {
  std::filesystem::path store;
  std::string channel{kLiveChannel};  // which of the store's channels is served
  std::string address = "0.0.0.0";
  std::uint16_t port = protocol::kDefaultPort;  // 0: any free port (tests)
  // Connections open at once; more are closed as soon as they are accepted.
  std::size_t max_connections = 10'000;
  // Connections open at once from one client address, 0 for no limit. Players behind one NAT
  // share an address, so the default leaves room for a large one.
  std::size_t max_per_address = 256;
  // A connection that moves no byte in either direction for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // After a stop is asked for, how long transfers under way may still run.
  std::chrono::milliseconds stop_deadline = std::chrono::seconds(30);
  unsigned threads = 0;  // 0: one per core
  // Where "GET /metrics" is answered (Prometheus' text format); an empty address: nowhere.
  std::string metrics_address;
  std::uint16_t metrics_port = 0;
  // Takes each log line (without its line end); the default writes it to stderr.
  std::function<void(std::string_view)> log;
};

}  // namespace updater::server
