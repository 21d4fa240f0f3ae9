#include "server/publish/update_cost.h"

#include <fcntl.h>

#include <algorithm>
#include <map>

#include "platform/unique_fd.h"
#include "server/store/whole_file.h"

namespace updater::server {
namespace {

// How many of the largest downloads a report names.
constexpr std::size_t kLargestShown = 5;

}  // namespace

std::optional<std::pair<std::string, std::vector<ManifestEntry>>> CurrentRelease(
    const Store& store, std::string_view channel) {
  // The one place publish asks which release the channel's players have now.
  const std::optional<std::string> id = store.Current(channel);
  if (!id) return std::nullopt;
  const platform::UniqueFd folder = store.OpenRelease(*id);
  return std::pair(*id, DecodeManifest(ReadWholeFile(folder.Get(), "manifest")));
}

UpdateCost CostOfUpdate(
    const std::optional<std::pair<std::string, std::vector<ManifestEntry>>>& now,
    std::span<const ManifestEntry> next) {
  UpdateCost cost;
  std::map<std::string_view, const ManifestEntry*> before;
  if (now) {
    cost.against = now->first;
    for (const ManifestEntry& entry : now->second) before.emplace(entry.name, &entry);
  }
  std::vector<Download> downloads;
  for (const ManifestEntry& entry : next) {
    const auto found = before.find(entry.name);
    if (found == before.end()) {
      ++cost.added;
    } else {
      const bool same = found->second->checksum_text == entry.checksum_text;
      before.erase(found);
      if (same) continue;
      ++cost.changed;
    }
    cost.download_bytes += entry.payload_size;
    downloads.push_back({entry.name, entry.payload_size});
  }
  cost.removed = before.size();
  const std::size_t shown = std::min(kLargestShown, downloads.size());
  std::partial_sort(downloads.begin(), downloads.begin() + static_cast<std::ptrdiff_t>(shown),
                    downloads.end(), [](const Download& a, const Download& b) {
                      return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
                    });
  downloads.resize(shown);
  cost.largest = std::move(downloads);
  return cost;
}

std::optional<std::string> OneFileWarning(const UpdateCost& cost) {
  // A first release is an install, not an update: every file is sent anyway.
  if (!cost.against || cost.largest.empty() ||
      cost.largest.front().bytes * 2 <= cost.download_bytes) {
    return std::nullopt;
  }
  const Download& largest = cost.largest.front();
  return largest.name + " is " + std::to_string(largest.bytes * 100 / cost.download_bytes) +
         "% of the update (" + std::to_string(largest.bytes) + " of " +
         std::to_string(cost.download_bytes) +
         " bytes): a changed file is sent whole, so a pack rebuilt whole costs every player all "
         "of it; split into smaller files, only the parts that change are sent";
}

std::string DescribeCost(const UpdateCost& cost) {
  std::string text = cost.against ? "update from release " + *cost.against + ": "
                                  : "no release to update from, every file is new: ";
  text += std::to_string(cost.added) + " added, " + std::to_string(cost.changed) + " changed, " +
          std::to_string(cost.removed) + " removed; a player downloads " +
          std::to_string(cost.download_bytes) + " bytes\n";
  if (!cost.largest.empty()) text += "largest downloads:\n";
  for (const Download& download : cost.largest) {
    text += "  " + std::to_string(download.bytes) + "  " + download.name + "\n";
  }
  return text;
}

}  // namespace updater::server
