// update-server: the studio's side of the update protocol. Its commands and options are in kUsage
// below.
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "server/publish/publish.h"
#include "server/serve/server.h"
#include "server/store/channels.h"
#include "server/store/prune.h"
#include "server/store/store_status.h"
#include "server/store/verify.h"
#include "version/version_request.h"

namespace {

using namespace updater::server;

constexpr std::string_view kUsage =
    "usage:\n"
    "  update-server publish --store STORE SOURCE [--cp1251-names] [--exclude PATTERN]...\n"
    "                        [--allow-unstorable-names] [--level 1-9] [--keep N] [--threads N]\n"
    "                        [--dry-run] [--channel C]\n"
    "  update-server prune --store STORE --keep N\n"
    "  update-server rollback --store STORE [--channel C] [--to ID]\n"
    "  update-server promote --store STORE --from C [--channel C]\n"
    "  update-server status --store STORE [--json]\n"
    "  update-server verify --store STORE [--threads N]\n"
    "  update-server serve --store STORE [--listen ADDRESS:PORT] [--max-connections N]\n"
    "                      [--max-per-address N] [--idle-timeout SECONDS]\n"
    "                      [--stop-deadline SECONDS] [--threads N] [--metrics ADDRESS:PORT]\n"
    "                      [--channel C] [--proxy-from CIDR]... [--agent ADDRESS:PORT]\n"
    "                      [--max-rate BYTES/s] [--max-rate-per-connection BYTES/s]\n"
    "    SIGHUP takes the current release; SIGUSR1 drains (new dialogues are refused, the\n"
    "    agent check answers \"drain\") and SIGUSR2 ends the drain; SIGTERM stops, draining\n"
    "    with the listener kept open when --agent is given, closing it otherwise.\n"
    "  update-server --version\n"
    "A channel (C) is \"live\" unless named. A rate (BYTES/s) of 0 is no cap.\n";

// A rate cap above a terabyte a second caps nothing a machine can send; higher is a typing error.
constexpr unsigned long long kMostRate = 1'000'000'000'000;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command's arguments, taken one by one.
class Arguments {
 public:
  // What follows the command (argv[1]), if anything does.
  Arguments(int argc, char** argv) : items_(argv + std::min(argc, 2), argv + argc) {}
  bool Done() const { return next_ >= items_.size(); }
  std::string Take() { return items_[next_++]; }
  std::string ValueOf(const std::string& flag) {
    if (Done()) throw UsageError(flag + " needs a value");
    return Take();
  }
  unsigned long long NumberOf(const std::string& flag, unsigned long long most) {
    const std::string text = ValueOf(flag);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > most) {
      throw UsageError(flag + " takes a number up to " + std::to_string(most) + ", not " + text);
    }
    return value;
  }

 private:
  std::vector<std::string> items_;
  std::size_t next_ = 0;
};

void PrintPrune(const PruneSummary& summary) {
  for (const auto& warning : summary.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  for (const auto& id : summary.removed) std::printf("removed release %s\n", id.c_str());
  for (const auto& name : summary.leftovers) {
    std::printf("removed %s, left by a publish that did not finish\n", name.c_str());
  }
  for (const auto& id : summary.in_use) {
    std::printf("kept release %s: a server still serves it\n", id.c_str());
  }
  std::printf("removed %zu payloads, %llu bytes\n", summary.payloads_removed,
              static_cast<unsigned long long>(summary.bytes_freed));
}

int RunPublish(Arguments& arguments) {
  PublishOptions options;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      options.store = arguments.ValueOf(item);
    } else if (item == "--cp1251-names") {
      options.names = NameBytes::Windows1251;
    } else if (item == "--exclude") {
      options.excludes.push_back(arguments.ValueOf(item));
    } else if (item == "--allow-unstorable-names") {
      options.allow_unstorable_names = true;
    } else if (item == "--dry-run") {
      options.dry_run = true;
    } else if (item == "--level") {
      options.level = static_cast<int>(arguments.NumberOf(item, 9));
    } else if (item == "--keep") {
      options.keep = arguments.NumberOf(item, 1'000'000);
    } else if (item == "--threads") {
      options.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
    } else if (item == "--channel") {
      options.channel = arguments.ValueOf(item);
    } else if (item.starts_with("--") || !options.source.empty()) {
      throw UsageError("publish does not take " + item);
    } else {
      options.source = item;
    }
  }
  if (options.store.empty() || options.source.empty())
    throw UsageError("publish needs --store and SOURCE");
  if (options.keep && *options.keep == 0) throw UsageError("--keep takes 1 or more");
  const PublishSummary summary = Publish(options);
  for (const auto& warning : summary.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  std::fputs(DescribeCost(summary.cost).c_str(), stdout);
  if (options.dry_run) {
    std::printf(
        "dry run: nothing published, the store is unchanged; %zu files, %llu bytes to send "
        "in all; %.2f s\n",
        summary.files, static_cast<unsigned long long>(summary.payload_bytes),
        summary.time.count());
    return 0;
  }
  std::printf(
      "published release %s: %zu files, %llu bytes; %zu packed into %llu bytes; %llu bytes to "
      "send in all; %zu packed now, %llu bytes stored now; %.2f s\n",
      summary.release.c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
      summary.packed_files, static_cast<unsigned long long>(summary.packed_bytes),
      static_cast<unsigned long long>(summary.payload_bytes), summary.packed_now,
      static_cast<unsigned long long>(summary.stored_now), summary.time.count());
  return 0;
}

int RunPrune(Arguments& arguments) {
  std::filesystem::path store;
  std::optional<std::size_t> keep;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      store = arguments.ValueOf(item);
    } else if (item == "--keep") {
      keep = arguments.NumberOf(item, 1'000'000);
    } else {
      throw UsageError("prune does not take " + item);
    }
  }
  if (store.empty() || !keep || *keep == 0)
    throw UsageError("prune needs --store and --keep N (1 or more)");
  PrintPrune(Prune(Store(store), *keep));
  return 0;
}

void PrintChange(std::string_view channel, const ChannelChange& change) {
  std::printf("channel %s: release %s (was %s)\n", std::string(channel).c_str(), change.to.c_str(),
              change.from ? change.from->c_str() : "none");
}

// Reads the flags a command that steers or checks the store takes; each takes only its own.
struct StoreFlags {
  std::filesystem::path store;
  std::string channel{kLiveChannel};
  std::string to;
  std::string from;
  bool json = false;
  unsigned threads = 0;
};

StoreFlags TakeStoreFlags(Arguments& arguments, std::string_view command,
                          std::initializer_list<std::string_view> takes) {
  StoreFlags flags;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (std::find(takes.begin(), takes.end(), item) == takes.end() && item != "--store") {
      throw UsageError(std::string(command) + " does not take " + item);
    }
    if (item == "--store") flags.store = arguments.ValueOf(item);
    if (item == "--channel") flags.channel = arguments.ValueOf(item);
    if (item == "--to") flags.to = arguments.ValueOf(item);
    if (item == "--from") flags.from = arguments.ValueOf(item);
    if (item == "--json") flags.json = true;
    if (item == "--threads") flags.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
  }
  if (flags.store.empty()) throw UsageError(std::string(command) + " needs --store");
  if (!IsChannelName(flags.channel)) throw UsageError("no channel is called " + flags.channel);
  return flags;
}

int RunRollback(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "rollback", {"--channel", "--to"});
  const Store store(flags.store);
  PrintChange(flags.channel, flags.to.empty() ? Rollback(store, flags.channel)
                                              : PointChannel(store, flags.channel, flags.to));
  return 0;
}

int RunPromote(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "promote", {"--channel", "--from"});
  if (flags.from.empty()) throw UsageError("promote needs --from CHANNEL");
  const Store store(flags.store);
  const auto id = store.Current(flags.from);
  if (!id) throw StoreError("channel " + flags.from + " points at no release");
  PrintChange(flags.channel, PointChannel(store, flags.channel, *id));
  return 0;
}

int RunStatus(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "status", {"--json"});
  const StoreOverview status = StoreStatus(Store(flags.store));
  for (const auto& warning : status.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  const std::string text = flags.json ? StatusJson(status.releases) : StatusText(status.releases);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int RunVerify(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "verify", {"--threads"});
  const VerifyReport report = Verify(Store(flags.store), flags.threads);
  for (const auto& problem : report.problems) std::printf("%s\n", problem.c_str());
  std::printf("%s: %zu objects, %zu releases, %llu bytes read; %zu problems\n",
              report.problems.empty() ? "intact" : "DAMAGED", report.objects, report.releases,
              static_cast<unsigned long long>(report.bytes_read), report.problems.size());
  return report.problems.empty() ? 0 : 1;
}

// Room for every connection and the payload each may be sending, besides what the process keeps
// for itself: standard streams, listening sockets, the release's folder and lock, the metrics
// and agent connections. A limit that fits the connections but not all their payloads at once is
// only warned of: a send that finds no descriptor ends that connection alone.
void RaiseDescriptorLimit(ServeOptions& options) {
  const rlim_t own = 32 + static_cast<rlim_t>(options.max_metrics_connections) +
                     (options.agent_address.empty() ? 0 : options.max_agent_connections);
  const rlim_t connections = static_cast<rlim_t>(options.max_connections);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < 2 * connections + own) {
    limit.rlim_cur = std::min(2 * connections + own, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < connections + own) {
    const std::size_t fits = limit.rlim_cur > own + 1 ? limit.rlim_cur - own : 1;
    std::fprintf(stderr,
                 "update-server: the descriptor limit (%llu) allows %zu connections, not %zu\n",
                 static_cast<unsigned long long>(limit.rlim_cur), fits, options.max_connections);
    options.max_connections = fits;
  } else if (limit.rlim_cur < 2 * connections + own) {
    std::fprintf(stderr,
                 "update-server: the descriptor limit (%llu) holds %zu connections, but not all "
                 "of them sending a file at once\n",
                 static_cast<unsigned long long>(limit.rlim_cur), options.max_connections);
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
    } else if (item == "--idle-timeout") {
      options.limits.idle_timeout = std::chrono::seconds(arguments.NumberOf(item, 86'400));
      if (options.limits.idle_timeout.count() == 0) throw UsageError(item + " takes 1 or more");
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
    } else if (item == "--max-rate") {
      options.max_rate = arguments.NumberOf(item, kMostRate);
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
  Server server(options);
  server.Run(true);
  std::fprintf(stderr, "update-server: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (updater::AsksForVersion(argc, argv)) {
    std::fputs(updater::VersionLine("update-server").c_str(), stdout);
    return 0;
  }
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    Arguments arguments(argc, argv);
    if (command == "publish") return RunPublish(arguments);
    if (command == "prune") return RunPrune(arguments);
    if (command == "serve") return RunServe(arguments);
    if (command == "rollback") return RunRollback(arguments);
    if (command == "promote") return RunPromote(arguments);
    if (command == "status") return RunStatus(arguments);
    if (command == "verify") return RunVerify(arguments);
    std::fputs(kUsage.data(), stderr);
    return 2;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "update-server %s: %s\n%s", std::string(command).c_str(), error.what(),
                 kUsage.data());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "update-server %s: %s\n", std::string(command).c_str(), error.what());
    return 1;
  }
}
