#include "server/sync/rsync_runs.h"

#include <charconv>

namespace updater::server {
namespace {

// The source: the store's folder with a trailing '/', so that its contents land in the
// destination itself. Absolute, so that rsync never reads a store called "a:b" as a host.
std::string Source(const std::filesystem::path& store) {
  std::string source = std::filesystem::absolute(store).lexically_normal().string();
  if (!source.ends_with('/')) source += '/';
  return source;
}

// A store holds folders, plain files and links only: a device or a pipe in it is never made on a
// replica (where rsync may run as root).
std::vector<std::string> Common() {
  return {"rsync",
          "--archive",
          "--no-devices",
          "--no-specials",
          "--stats",
          "--no-human-readable",
          "--timeout=" + std::to_string(kRsyncTimeoutSeconds)};
}

void AddEnds(std::vector<std::string>& arguments, const std::filesystem::path& store,
             std::string_view destination) {
  // The first rule that matches a name decides; whatever no rule takes is left out.
  arguments.push_back("--exclude=*");
  arguments.push_back("--");
  arguments.push_back(Source(store));
  arguments.emplace_back(destination);
}

}  // namespace

std::vector<std::string> ContentCopy(const std::filesystem::path& store,
                                     std::string_view destination) {
  std::vector<std::string> arguments = Common();
  // A release never changes once made, so what a replica holds in one that the publisher does
  // not is what a killed copy left (rsync's temporary files): --delete removes it there. Objects
  // and whole releases the replica holds beside the publisher's are protected: they go at the
  // replica's own prune, which spares what its server still serves.
  arguments.insert(arguments.end(),
                   {"--hard-links", "--delete", "--filter=P /objects/*", "--filter=P /releases/*",
                    "--exclude=/objects/.*", "--exclude=/releases/.*", "--include=/objects/***",
                    "--include=/releases/***"});
  AddEnds(arguments, store, destination);
  return arguments;
}

std::vector<std::string> ChannelCopy(const std::filesystem::path& store,
                                     std::string_view destination) {
  std::vector<std::string> arguments = Common();
  arguments.insert(arguments.end(), {"--exclude=/channels/.*", "--include=/current",
                                     "--include=/channels/", "--include=/channels/*"});
  AddEnds(arguments, store, destination);
  return arguments;
}

std::optional<std::uint64_t> TotalBytesSent(std::string_view stats) {
  constexpr std::string_view kLabel = "Total bytes sent: ";
  const auto at = stats.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = stats.data() + at + kLabel.size();
  const char* end = stats.data() + stats.size();
  std::uint64_t bytes = 0;
  const auto [stop, error] = std::from_chars(begin, end, bytes);
  if (error != std::errc() || (stop != end && *stop != '\n')) return std::nullopt;
  return bytes;
}

std::string ReplicaHost(std::string_view destination) {
  constexpr std::string_view kDaemon = "rsync://";
  if (destination.starts_with(kDaemon)) {
    const std::string_view rest = destination.substr(kDaemon.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return std::string(authority.substr(0, authority.rfind(':')));
  }
  const auto colon = destination.find(':');
  if (colon == std::string_view::npos ||
      destination.substr(0, colon).find('/') != std::string_view::npos) {
    return {};
  }
  return std::string(destination.substr(0, colon));
}

}  // namespace updater::server
