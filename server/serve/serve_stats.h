// Counters the server keeps while it runs, for its log and its metrics. Updated from every thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/serve/repeat_fetches.h"

namespace updater::server {

// How a connection ended.
enum class Ending {
  Bye,              // the client said goodbye
  ClientClosed,     // the client closed or reset the connection
  IdleTimeout,      // nothing moved in either direction for too long
  LineTimeout,      // a request line was not whole by its deadline
  TooSlow,          // the client moved fewer bytes than the floor while the server waited on it
  BadRequest,       // a line the server does not accept
  UnknownName,      // "Get" for a name the release does not list
  LineTooLong,      // a line longer than the longest request can be
  TooManyRequests,  // more requests than a whole dialogue has
  SendFailed,       // the connection failed while sending
  StoreDamaged,     // a payload was missing or had another size than listed
  NoDescriptor,     // the process had no descriptor left to open a payload
  ServerStopped,    // the stop deadline passed
  Draining,         // came while the server drains: greeted, but refused a dialogue
  NoProxyHeader,    // a balancer's connection without a whole PROXY header in time
  BadProxyHeader,   // a balancer's PROXY header that breaks the protocol
  kCount,
};

std::string_view EndingText(Ending ending);
// A short name for metrics' labels.
std::string_view EndingLabel(Ending ending);

enum class Refusal { MaxConnections, MaxPerAddress, Stopping, MaxPerNetwork, kCount };
std::string_view RefusalLabel(Refusal refusal);

// The caps on the rate of sending: one for each connection, one for the whole server, one for
// each player (every connection from one client address together).
enum class RateCap { Connection, Server, Address, kCount };
std::string_view RateCapLabel(RateCap cap);

struct ServeStats {
  std::atomic<std::uint64_t> accepted{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::kCount)> refused{};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Ending::kCount)> ended{};
  std::atomic<std::uint64_t> open{0};
  std::atomic<std::uint64_t> files_plain{0};
  std::atomic<std::uint64_t> files_packed{0};
  std::atomic<std::uint64_t> bytes_plain{0};        // payload bytes of plain files
  std::atomic<std::uint64_t> bytes_packed{0};       // payload bytes of packed files
  std::atomic<std::uint64_t> bytes_sent{0};         // everything sent, lists and headers too
  std::atomic<std::uint64_t> log_lines_dropped{0};  // found the log's queue full
  std::atomic<bool> draining{false};                // refusing new dialogues
  // A balancer's own connections (PROXY LOCAL): served, and counted in none of the above.
  std::atomic<std::uint64_t> health_checks{0};
  // Each rate cap in bytes a second (0: none), how often a connection paused for it, and the
  // nanoseconds those pauses took, summed over the connections.
  static constexpr std::size_t kRateCaps = static_cast<std::size_t>(RateCap::kCount);
  std::array<std::atomic<std::uint64_t>, kRateCaps> rate_cap{};
  std::array<std::atomic<std::uint64_t>, kRateCaps> rate_pauses{};
  std::array<std::atomic<std::uint64_t>, kRateCaps> rate_paused_ns{};
  // Files sent again to a player that had them from the same release within a day.
  RepeatFetches repeat_fetches;
  // What the server was started with, for the metrics: set before it serves, only read after.
  struct Configured {
    std::string channel;
    std::uint64_t max_connections = 0;
    std::uint64_t max_per_address = 0;
    std::uint64_t max_per_network = 0;
    std::uint64_t idle_timeout_seconds = 0;
    std::uint64_t stop_deadline_seconds = 0;
  } configured;
};

}  // namespace updater::server
