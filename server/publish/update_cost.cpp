/*
 * Works out what players download when their channel changes release, and puts it into words.
 * CostOfMove finds the held release through HeldByPlayers, loads the other list with
 * ReleaseEntries and hands both to CostOfUpdate, which compares them without touching the store.
 * OneFileWarning and DescribeCost read only the finished UpdateCost. An empty `now` marks a first
 * install, which both treat apart from an update.
 */
#include "server/publish/update_cost.h"

#include <algorithm>
#include <map>

#include "platform/unique_fd.h"
#include "server/sign/release_index.h"
#include "server/store/whole_file.h"

namespace updater::server {
namespace {

// How many of the largest downloads a report names.
constexpr std::size_t kLargestShown = 5;

}  // namespace

std::vector<ManifestEntry> ReleaseEntries(const Store& store, std::string_view id) {
  const platform::UniqueFd folder = store.OpenRelease(id);
  return DecodeManifest(ReadWholeFile(folder.Get(), "manifest"));
}

// A given `release` wins; otherwise live's current one stands in, unless the channel is live
// itself. For `beta` without a release while live points at `7`, the result has players `beta`,
// channel `live` and id `7`.
std::optional<HeldRelease> HeldByPlayers(const Store& store, std::string_view channel,
                                         const std::optional<std::string>& release) {
  HeldRelease held{std::string(channel), std::string(channel), {}, {}};
  if (release) {
    held.id = *release;
  } else if (channel == kLiveChannel) {
    return std::nullopt;
  } else if (const auto live = store.Current(kLiveChannel)) {
    // `players` keeps the channel asked about; the difference between the two fields is how
    // DescribeCost notices the fallback.
    held.channel = kLiveChannel;
    held.id = *live;
  } else {
    return std::nullopt;
  }
  held.entries = ReleaseEntries(store, held.id);
  return held;
}

// Holding a, b and c, and given a unchanged, b with another checksum and a new d, this counts one
// added and one changed, lists c as removed, and sums the payloads of b and d.
UpdateCost CostOfUpdate(std::optional<HeldRelease> now, std::span<const ManifestEntry> next) {
  UpdateCost cost;
  // The keys and pointers refer into `now`'s entries, so `now` may be moved away only after the
  // last lookup.
  std::map<std::string_view, const ManifestEntry*> before;
  if (now) {
    for (const ManifestEntry& entry : now->entries) before.emplace(entry.name, &entry);
  }
  std::vector<Download> downloads;
  for (const ManifestEntry& entry : next) {
    const auto found = before.find(entry.name);
    if (found == before.end()) {
      ++cost.added;
    } else {
      // Compared before the erase, which invalidates `found`. Erasing each match leaves in
      // `before` just the files that `next` lacks.
      const bool same = found->second->checksum_text == entry.checksum_text;
      before.erase(found);
      if (same) continue;
      ++cost.changed;
    }
    cost.download_bytes += entry.payload_size;
    downloads.push_back({entry.name, entry.payload_size});
  }
  if (now) {
    // Goes through the entries rather than the map to keep the removed names in list order.
    for (const ManifestEntry& entry : now->entries) {
      if (before.contains(entry.name)) cost.removed.push_back(entry.name);
    }
  }
  // The limit shrinks with a short list, since sorting up to a fixed count would run past its end.
  // Equal sizes are ordered by name, which keeps the report stable.
  const std::size_t shown = std::min(kLargestShown, downloads.size());
  std::partial_sort(downloads.begin(), downloads.begin() + static_cast<std::ptrdiff_t>(shown),
                    downloads.end(), [](const Download& a, const Download& b) {
                      return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
                    });
  downloads.resize(shown);
  cost.largest = std::move(downloads);
  cost.now = std::move(now);
  return cost;
}

UpdateCost CostOfMove(const Store& store, std::string_view channel,
                      const std::optional<std::string>& from, const std::string& to) {
  UpdateCost cost = CostOfUpdate(HeldByPlayers(store, channel, from), ReleaseEntries(store, to));
  // CostOfUpdate sees only entries, so the release's id is added here; without it DescribeCost
  // speaks of the new release.
  cost.next = to;
  return cost;
}

// `largest` is in descending order, so the first entry other than the index is the biggest
// remaining file. The index still counts in the total. With 1000 bytes in all, a file of 600 is
// warned of as 60%, and one of exactly 500 is not.
std::optional<std::string> OneFileWarning(const UpdateCost& cost) {
  // The signed index changes with every release and cannot be split: the advice is for the rest.
  const auto largest_file =
      std::find_if(cost.largest.begin(), cost.largest.end(),
                   [](const Download& download) { return download.name != kReleaseIndexName; });
  // A first release is an install, not an update: every file is sent anyway.
  if (!cost.now || largest_file == cost.largest.end() ||
      largest_file->bytes * 2 <= cost.download_bytes) {
    return std::nullopt;
  }
  const Download& largest = *largest_file;
  // The total cannot be zero here: a file of no bytes in a download of no bytes has already
  // returned above.
  return largest.name + " is " + std::to_string(largest.bytes * 100 / cost.download_bytes) +
         "% of the update (" + std::to_string(largest.bytes) + " of " +
         std::to_string(cost.download_bytes) +
         " bytes): a changed file is sent whole, so a pack rebuilt whole costs every player all "
         "of it; split into smaller files, only the parts that change are sent";
}

std::string DescribeCost(const UpdateCost& cost) {
  std::string text;
  const std::string next = cost.next ? "release " + *cost.next : "the new release";
  if (!cost.now) {
    text = "no release to update from, every file is new: ";
  } else {
    const HeldRelease& now = *cost.now;
    text = "update for " + now.players + "'s players, from release " + now.id;
    if (now.channel != now.players) {
      text += " (" + now.channel + "'s: " + now.players + " points at no release yet)";
    }
    if (cost.next) text += " to " + next;
    text += ": ";
  }
  text += std::to_string(cost.added) + " added, " + std::to_string(cost.changed) + " changed, " +
          std::to_string(cost.removed.size()) + " removed; a player downloads " +
          std::to_string(cost.download_bytes) + " bytes\n";
  if (!cost.largest.empty()) text += "largest downloads:\n";
  for (const Download& download : cost.largest) {
    text += "  " + std::to_string(download.bytes) + "  " + download.name + "\n";
  }
  if (!cost.removed.empty()) {
    // `removed` is filled only when `now` is set, so `now` can be read here.
    text += "in release " + cost.now->id + ", not in " + next +
            ": players keep these files (the protocol cannot delete a file):\n";
    // With 23 removed files, 20 are named and the last line says 3 more.
    const std::size_t named = std::min(kRemovedNamed, cost.removed.size());
    for (std::size_t i = 0; i < named; ++i) text += "  " + cost.removed[i] + "\n";
    if (named < cost.removed.size()) {
      text += "  and " + std::to_string(cost.removed.size() - named) + " more\n";
    }
  }
  return text;
}

}  // namespace updater::server
