// What a store holds, for `update-server status`: each release with when it was published, its
// size, the channels that point at it and whether a running server holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace updater::server {

struct ReleaseStatus {
  std::string id;
  std::optional<std::int64_t> published_at;  // Unix time, from the id
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // payload bytes: what a player with none of the files downloads
  std::vector<std::string> channels;
  bool in_use = false;  // a running server holds it
  std::string problem;  // why its manifest cannot be read; empty when it can
};

struct StoreOverview {
  std::vector<ReleaseStatus> releases;  // oldest first
  std::vector<std::string> warnings;    // channel links that name no release, or did not read
};

StoreOverview StoreStatus(const Store& store);

// One release a line, for a person.
std::string StatusText(const std::vector<ReleaseStatus>& releases);
// {"releases":[{"id":…,"published":…,"published_unix":…,"files":…,"bytes":…,"channels":[…],
// "in_use":…,"problem":…}]}, for a script.
std::string StatusJson(const std::vector<ReleaseStatus>& releases);

}  // namespace updater::server
