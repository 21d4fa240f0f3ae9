// Removing old releases: all but the newest N, those a channel points at and those a channel's
// rollback would return to go, except a release that a running server still serves a connection
// from (it holds the release's "in-use" file shared). Payloads that no remaining release links to
// go with them, and what killed publishes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace updater::server {

struct PruneSummary {
  std::vector<std::string> removed;
  std::vector<std::string> in_use;  // old, but still served: left for a later prune
  // Old, but a channel's rollback returns to it: release id to the channels.
  std::map<std::string, std::vector<std::string>> kept_for_rollback;
  std::vector<std::string> leftovers;  // what killed publishes left in releases/
  std::size_t payloads_removed = 0;
  std::uint64_t bytes_freed = 0;
  // Channel links skipped (they name no release), and rollbacks that have no release to go to
  // since it is gone.
  std::vector<std::string> warnings;
};

// Takes the store's writing lock for the time it runs. `keep` is at least 1. Throws StoreError,
// with nothing removed, when a channel's link or history cannot be read (it might point, or go
// back, to any release), or when the store belongs to another user (see store_owner.h).
PruneSummary Prune(const Store& store, std::size_t keep);
// The same, for a caller that holds the writing lock already.
PruneSummary PruneWhileLocked(const Store& store, std::size_t keep);

}  // namespace updater::server
