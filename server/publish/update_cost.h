// What a change of release costs a channel's players before they get it: compared with the release
// they hold, the files added, changed and removed, and the bytes each player downloads (payloads
// as sent, packed where they are packed). A publish, a promote and a rollback all cost the same
// way. The protocol sends a changed file whole, so one large file rebuilt whole can be most of an
// update; that is warned of. It cannot delete a file either: what a change removes stays on the
// players' disks, and the report names it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/manifest.h"
#include "server/store/store.h"

namespace updater::server {

// The release a channel's players hold, with its list.
struct HeldRelease {
  std::string players;  // the channel whose players hold it
  std::string channel;  // the channel that points at it: `players`, or live when that has none
  std::string id;
  std::vector<ManifestEntry> entries;
};

// What the players of `channel` hold while it points at `release`: that release, or, while the
// channel points at none yet, live's current one (a new beta's testers play live's build until it
// has one of its own); nothing when neither is there. Throws StoreError when the release's
// manifest cannot be read.
std::optional<HeldRelease> HeldByPlayers(const Store& store, std::string_view channel,
                                         const std::optional<std::string>& release);

// The release's list, as its manifest holds it; throws StoreError when it cannot be read.
std::vector<ManifestEntry> ReleaseEntries(const Store& store, std::string_view id);

struct Download {
  std::string name;  // as listed
  std::uint64_t bytes = 0;
};

struct UpdateCost {
  std::optional<HeldRelease> now;   // what the players hold; none: no release, an install
  std::optional<std::string> next;  // the release they get; none when it is being published
  std::size_t added = 0;
  std::size_t changed = 0;
  std::vector<std::string> removed;  // listed names, in list order; kept by the players
  std::uint64_t download_bytes = 0;  // what a player holding `now` downloads
  std::vector<Download> largest;     // the largest downloads, largest first, a few at most
};

// `next` against what the players hold now (nothing: every file is new to them). A file is
// downloaded when it is new or its checksum text differs, as the updater decides. The one place
// two releases' lists are compared.
UpdateCost CostOfUpdate(std::optional<HeldRelease> now, std::span<const ManifestEntry> next);

// What moving `channel` from `from` (nothing: it pointed at none) to release `to` costs its
// players. Throws StoreError when a manifest cannot be read.
UpdateCost CostOfMove(const Store& store, std::string_view channel,
                      const std::optional<std::string>& from, const std::string& to);

// The warning when one file is more than half of an update's download; nothing otherwise, and
// nothing for a first release (an install).
std::optional<std::string> OneFileWarning(const UpdateCost& cost);

// The cost as lines for a person to read, each ending in a line break: the removed files named,
// the first kRemovedNamed of them.
inline constexpr std::size_t kRemovedNamed = 20;
std::string DescribeCost(const UpdateCost& cost);

}  // namespace updater::server
