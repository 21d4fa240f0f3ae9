// update-server serve: the options of a serving process, its descriptor limit, and the run.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>

#include "server/commands.h"
#include "server/serve/server.h"

namespace updater::server {
namespace {

// A rate cap above a terabyte a second caps nothing a machine can send; higher is a typing error.
constexpr unsigned long long kMostRate = 1'000'000'000'000;

// Room for every connection and the payload each may be sending, besides what the process keeps
// for itself: standard streams, listening sockets, the release's folder and lock, the metrics
// and agent connections; and then for the payloads a release keeps open (two releases while a
// reload takes over), as many as fit beyond that. A limit that fits the connections but not all
// their payloads at once is only warned of: a send that finds no descriptor ends that connection
// alone.
void RaiseDescriptorLimit(ServeOptions& options) {
  const rlim_t own = 32 + static_cast<rlim_t>(options.max_metrics_connections) +
                     (options.agent_address.empty() ? 0 : options.max_agent_connections);
  const rlim_t connections = static_cast<rlim_t>(options.max_connections);
  const rlim_t kept = 2 * static_cast<rlim_t>(options.kept_payloads);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < 2 * connections + own + kept) {
    limit.rlim_cur = std::min(2 * connections + own + kept, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t beyond =
      limit.rlim_cur > 2 * connections + own ? limit.rlim_cur - (2 * connections + own) : 0;
  options.kept_payloads = std::min(options.kept_payloads, static_cast<std::size_t>(beyond / 2));
  if (limit.rlim_cur < connections + own) {
    const std::size_t fits = limit.rlim_cur > own + 1 ? limit.rlim_cur - own : 1;
    std::fprintf(stderr,
                 "update-server: the descriptor limit (%llu) allows %zu connections, not %zu; "
                 "raise it to %llu (LimitNOFILE= in the service's unit, or ulimit -n)\n",
                 static_cast<unsigned long long>(limit.rlim_cur), fits, options.max_connections,
                 static_cast<unsigned long long>(2 * connections + own));
    options.max_connections = fits;
  } else if (limit.rlim_cur < 2 * connections + own) {
    std::fprintf(stderr,
                 "update-server: the descriptor limit (%llu) holds %zu connections, but not all "
                 "of them sending a file at once; raise it to %llu (LimitNOFILE= in the service's "
                 "unit, or ulimit -n)\n",
                 static_cast<unsigned long long>(limit.rlim_cur), options.max_connections,
                 static_cast<unsigned long long>(2 * connections + own));
  }
}

// ADDRESS:PORT, [IPv6]:PORT, or PORT alone on `default_address`.
void ParseListen(const std::string& text, const std::string& default_address, std::string& address,
                 std::uint16_t& port) {
  const auto colon = text.rfind(':');
  address = colon == std::string::npos ? default_address : text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (address.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > 65535) {
    throw UsageError("takes ADDRESS:PORT with a port from 0 to 65535, not " + text);
  }
  port = static_cast<std::uint16_t>(value);
}

// A whole decimal number and nothing else.
bool ParseNumber(std::string_view digits, unsigned long long& value) {
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
}

// BYTES/SECONDS: the rate floor and its window; 0 alone for none.
void ParseRateFloor(const std::string& flag, std::string_view text, ConnectionLimits& limits) {
  if (text == "0") {
    limits.rate_floor = 0;
    return;
  }
  const auto slash = text.find('/');
  unsigned long long bytes = 0;
  unsigned long long seconds = 0;
  if (slash == std::string_view::npos || !ParseNumber(text.substr(0, slash), bytes) ||
      !ParseNumber(text.substr(slash + 1), seconds) || bytes > kMostRate || seconds == 0 ||
      seconds > 86'400) {
    throw UsageError(flag + " takes BYTES/SECONDS (as 4096/10), or 0 for none, not " +
                     std::string(text));
  }
  limits.rate_floor = bytes;
  limits.rate_window = std::chrono::seconds(seconds);
}

}  // namespace

int RunServe(Arguments& arguments) {
  ServeOptions options;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      options.store = arguments.ValueOf(item);
    } else if (item == "--listen") {
      ParseListen(arguments.ValueOf(item), "0.0.0.0", options.address, options.port);
    } else if (item == "--metrics") {
      ParseListen(arguments.ValueOf(item), "127.0.0.1", options.metrics_address,
                  options.metrics_port);
    } else if (item == "--agent") {
      ParseListen(arguments.ValueOf(item), "0.0.0.0", options.agent_address, options.agent_port);
    } else if (item == "--max-connections") {
      options.max_connections = arguments.NumberOf(item, 10'000'000);
    } else if (item == "--max-per-address") {
      options.max_per_address = arguments.NumberOf(item, 10'000'000);
    } else if (item == "--max-per-network") {
      options.max_per_network = arguments.NumberOf(item, 10'000'000);
    } else if (item == "--idle-timeout") {
      options.limits.idle_timeout = std::chrono::seconds(arguments.NumberOf(item, 86'400));
      if (options.limits.idle_timeout.count() == 0) throw UsageError(item + " takes 1 or more");
    } else if (item == "--line-deadline") {
      options.limits.line_deadline = std::chrono::seconds(arguments.NumberOf(item, 86'400));
      if (options.limits.line_deadline.count() == 0) throw UsageError(item + " takes 1 or more");
    } else if (item == "--rate-floor") {
      ParseRateFloor(item, arguments.ValueOf(item), options.limits);
    } else if (item == "--stop-deadline") {
      options.stop_deadline = std::chrono::seconds(arguments.NumberOf(item, 86'400));
    } else if (item == "--threads") {
      options.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
    } else if (item == "--channel") {
      options.channel = arguments.ValueOf(item);
    } else if (item == "--proxy-from") {
      const std::string text = arguments.ValueOf(item);
      const auto range = AddressRange::Parse(text);
      if (!range) throw UsageError(item + " takes an address or ADDRESS/PREFIX, not " + text);
      options.proxy_from.push_back(*range);
    } else if (item == "--agent-from") {
      const std::string text = arguments.ValueOf(item);
      const auto range = AddressRange::Parse(text);
      if (!range) throw UsageError(item + " takes an address or ADDRESS/PREFIX, not " + text);
      options.agent_from.push_back(*range);
    } else if (item == "--max-rate") {
      options.max_rate = arguments.NumberOf(item, kMostRate);
    } else if (item == "--log-timestamps") {
      options.log_timestamps = true;
    } else if (item == "--max-rate-per-address") {
      options.max_rate_per_address = arguments.NumberOf(item, kMostRate);
    } else if (item == "--max-rate-per-connection") {
      options.limits.max_rate_per_connection = arguments.NumberOf(item, kMostRate);
    } else {
      throw UsageError("serve does not take " + item);
    }
  }
  if (options.store.empty()) throw UsageError("serve needs --store");
  if (options.max_connections == 0) throw UsageError("--max-connections takes 1 or more");
  RaiseDescriptorLimit(options);
  Server::HoldSignals();
  {
    Server server(options);
    server.Run(true);
  }  // the log's last lines are written by now
  std::fprintf(stderr, "update-server: stopped\n");
  return 0;
}

}  // namespace updater::server
