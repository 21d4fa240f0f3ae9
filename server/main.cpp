// update-server: the studio's side of the update protocol. Its commands and options are in kUsage
// below.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "server/prune.h"
#include "server/publish.h"
#include "server/server.h"
#include "version/version_request.h"

namespace {

using namespace updater::server;

constexpr std::string_view kUsage =
    "usage:\n"
    "  update-server publish --store STORE SOURCE [--cp1251-names] [--exclude PATTERN]...\n"
    "                        [--allow-unstorable-names] [--level 1-9] [--keep N] [--threads N]\n"
    "                        [--dry-run]\n"
    "  update-server prune --store STORE --keep N\n"
    "  update-server serve --store STORE [--listen ADDRESS:PORT] [--max-connections N]\n"
    "                      [--max-per-address N] [--idle-timeout SECONDS]\n"
    "                      [--stop-deadline SECONDS] [--threads N] [--metrics ADDRESS:PORT]\n"
    "  update-server --version\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command's arguments, taken one by one.
class Arguments {
 public:
  Arguments(int argc, char** argv) : items_(argv + 2, argv + argc) {}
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
  for (const auto& id : summary.removed) std::printf("removed release %s\n", id.c_str());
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

// Room for every connection and the payload each may be sending, and a few more descriptors. A
// limit that fits the connections but not all their payloads at once is only warned of: a send
// that finds no descriptor ends that connection alone.
void RaiseDescriptorLimit(ServeOptions& options) {
  constexpr rlim_t kOthers = 64;
  const rlim_t connections = static_cast<rlim_t>(options.max_connections);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < 2 * connections + kOthers) {
    limit.rlim_cur = std::min(2 * connections + kOthers, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < connections + kOthers) {
    const std::size_t fits = limit.rlim_cur > 2 * kOthers ? limit.rlim_cur - kOthers : 1;
    std::fprintf(stderr,
                 "update-server: the descriptor limit (%llu) allows %zu connections, not %zu\n",
                 static_cast<unsigned long long>(limit.rlim_cur), fits, options.max_connections);
    options.max_connections = fits;
  } else if (limit.rlim_cur < 2 * connections + kOthers) {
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
    } else if (item == "--max-connections") {
      options.max_connections = arguments.NumberOf(item, 10'000'000);
    } else if (item == "--max-per-address") {
      options.max_per_address = arguments.NumberOf(item, 10'000'000);
    } else if (item == "--idle-timeout") {
      options.idle_timeout = std::chrono::seconds(arguments.NumberOf(item, 86'400));
    } else if (item == "--stop-deadline") {
      options.stop_deadline = std::chrono::seconds(arguments.NumberOf(item, 86'400));
    } else if (item == "--threads") {
      options.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
    } else {
      throw UsageError("serve does not take " + item);
    }
  }
  if (options.store.empty()) throw UsageError("serve needs --store");
  if (options.max_connections == 0) throw UsageError("--max-connections takes 1 or more");
  RaiseDescriptorLimit(options);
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
