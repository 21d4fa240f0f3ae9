// What `update-server serve` is told: where the store is, where to listen, and its limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/serve/address_range.h"
#include "server/store/store.h"
#include "update/protocol.h"

namespace updater::server {

// What one connection may take of the server's patience.
struct ConnectionLimits {
  // A connection that moves no byte in either direction for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // A request line must be whole this long after the server began waiting for its end; a
  // client sends each line at once, so only a trickle takes longer.
  std::chrono::milliseconds line_deadline = std::chrono::seconds(10);
  // While the server waits on a client (for the rest of a line, or for the client to take what
  // was sent), the client must move at least `rate_floor` bytes in every `rate_window`; 0: no
  // floor. The default is 400 B/s, a fortieth of a slow 16 KiB/s line.
  std::chrono::milliseconds rate_window = std::chrono::seconds(10);
  std::size_t rate_floor = 4 * 1024;
  // Bytes a second one connection may be sent at most; 0: no cap. Time a connection waits for
  // this cap or the server's is the server's own: it is neither idle nor too slow for the floor.
  std::uint64_t max_rate_per_connection = 0;
};

struct ServeOptions {
  std::filesystem::path store;
  std::string channel{kLiveChannel};  // which of the store's channels is served
  std::string address = "0.0.0.0";
  std::uint16_t port = protocol::kDefaultPort;  // 0: any free port (tests)
  // Connections open at once; more are closed as soon as they are accepted.
  std::size_t max_connections = 10'000;
  // Connections open at once from one client (an IPv4 address or an IPv6 /64), 0 for no limit.
  // Players behind one NAT share an address, so the default leaves room for a large one.
  std::size_t max_per_address = 256;
  // Connections open at once from one IPv6 /48 (a site's network, 65,536 /64s), 0 for no limit:
  // four clients' worth, so that one site cannot take every slot.
  std::size_t max_per_network = 1024;
  // Balancers whose connections begin with a PROXY header naming the player; the header is
  // required from them and refused from anyone else. The player's address is then the one logged
  // and limited.
  std::vector<AddressRange> proxy_from;
  ConnectionLimits limits;
  // Bytes a second all connections together may be sent at most, shared out evenly; 0: no cap.
  std::uint64_t max_rate = 0;
  // Bytes a second all connections from one client (the key of the per-address limit) together
  // may be sent at most; 0: no cap. A player's script opening many connections gets no more.
  std::uint64_t max_rate_per_address = 0;
  // After a stop is asked for, how long transfers under way may still run.
  std::chrono::milliseconds stop_deadline = std::chrono::seconds(30);
  unsigned threads = 0;  // 0: one per core
  // Where "GET /metrics" is answered (Prometheus' text format); an empty address: nowhere.
  std::string metrics_address;
  std::uint16_t metrics_port = 0;
  // Metrics connections open at once; more wait until one ends.
  std::size_t max_metrics_connections = 8;
  // Payloads a served release keeps open (the first asked for), within what the descriptor limit
  // leaves beyond the connections.
  std::size_t kept_payloads = 1024;
  // Where a balancer's agent check is answered ("up ready", or "drain" while draining); an empty
  // address: nowhere. With an agent, a stop drains: the listener stays open for the balancer's
  // health checks while new dialogues are refused and the transfers under way finish.
  std::string agent_address;
  std::uint16_t agent_port = 0;
  // Who the agent check answers: these blocks; when none is given, the balancers of
  // `proxy_from`, and without those loopback alone. A connection from anyone else is closed as
  // soon as it is accepted, taking none of the places below.
  std::vector<AddressRange> agent_from;
  // Agent checks answered at once; a balancer makes one per check interval.
  std::size_t max_agent_connections = 8;
  // All of one agent check's answer, the wait for the checker's close included, fits in this.
  std::chrono::milliseconds agent_answer_time = std::chrono::seconds(5);
  // Takes each log line (without its line end) on a thread of its own; the default writes it
  // to stderr.
  std::function<void(std::string_view)> log;
  // Each log line begins with the time it was made, in UTC ("2027-01-04T19:40:22.123Z "), for a
  // log kept outside journald, which stamps lines itself.
  bool log_timestamps = false;
  // Log lines that may wait for a slow log reader; past them, lines are dropped and counted.
  std::size_t log_queue_lines = 4096;
};

}  // namespace updater::server
