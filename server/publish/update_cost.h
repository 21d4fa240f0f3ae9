// What a release costs the players before it goes live: compared with the release they have now,
// the files added, changed and removed, and the bytes each player downloads for it (payloads as
// sent, packed where they are packed). The protocol sends a changed file whole, so one large file
// rebuilt whole can be most of an update; that is warned of.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/store/manifest.h"
#include "server/store/store.h"

namespace updater::server {

struct Download {
  std::string name;  // as listed
  std::uint64_t bytes = 0;
};

struct UpdateCost {
  std::optional<std::string> against;  // the release compared with; none: the store had none
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t removed = 0;
  std::uint64_t download_bytes = 0;  // what a player on `against` downloads
  std::vector<Download> largest;     // the largest downloads, largest first, a few at most
};

// The manifest of the release that players are given now, with its id; nothing when the store
// has none. Throws StoreError when that release cannot be read.
std::optional<std::pair<std::string, std::vector<ManifestEntry>>> CurrentRelease(
    const Store& store, std::string_view channel = kLiveChannel);

// `next` against `now` (nothing: every file is new to the players). A file is downloaded when
// it is new or its checksum text differs, as the updater decides.
UpdateCost CostOfUpdate(
    const std::optional<std::pair<std::string, std::vector<ManifestEntry>>>& now,
    std::span<const ManifestEntry> next);

// The warning when one file is more than half of an update's download; nothing otherwise, and
// nothing for a first release (an install).
std::optional<std::string> OneFileWarning(const UpdateCost& cost);

// The cost as lines for a person to read, each ending in a line break.
std::string DescribeCost(const UpdateCost& cost);

}  // namespace updater::server
