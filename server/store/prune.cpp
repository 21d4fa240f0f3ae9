#include "server/store/prune.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "server/store/channels.h"
#include "server/store/release_origin.h"
#include "server/store/store_owner.h"

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

constexpr std::string_view kMarkerEnd = ".plain";

// Removes the release unless a server holds it; true when it went.
bool RemoveUnlessServed(const Store& store, const std::string& id) {
  const auto folder = store.Release(id);
  UniqueFd in_use(
      RetryOnEintr([&] { return ::open((folder / "in-use").c_str(), O_RDONLY | O_CLOEXEC); }));
  if (in_use.Valid() && ::flock(in_use.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Out of the ids first, so that a half-removed release is never taken for a whole one; the
  // lock is held until its file is gone, which tells a server waiting for it to look again.
  const auto gone = store.Releases() / (".gone-" + id);
  std::filesystem::remove_all(gone);
  std::filesystem::rename(folder, gone);
  std::filesystem::remove_all(gone);
  return true;
}

// What a publish, a prune or a channel's change left when it was killed: a staging folder, a
// half-removed release, a link not yet renamed. Each of those runs under the writing lock from
// start to end, so under the lock every such name is a dead one's.
void RemoveLeftovers(const Store& store, PruneSummary& summary) {
  for (const auto& entry : std::filesystem::directory_iterator(store.Releases())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".new-") && !name.starts_with(".gone-")) continue;
    std::filesystem::remove_all(entry.path());
    summary.leftovers.push_back(name);
  }
  for (const auto& folder : {store.Root(), store.Root() / "channels"}) {
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".new-") != std::string::npos && entry.is_symlink()) {
        std::filesystem::remove(entry.path());
      }
    }
  }
}

void RemoveUnlinkedPayloads(const Store& store, PruneSummary& summary) {
  std::vector<std::filesystem::path> markers;
  for (const auto& entry : std::filesystem::directory_iterator(store.Objects())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kMarkerEnd)) {
      markers.push_back(entry.path());
      continue;
    }
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    // Leftovers of an interrupted publish, and payloads no release links to any more.
    if (name.starts_with(".") || info.st_nlink <= 1) {
      std::filesystem::remove(entry.path());
      ++summary.payloads_removed;
      summary.bytes_freed += static_cast<std::uint64_t>(info.st_size);
    }
  }
  // A "not worth packing" mark stays as long as the plain payload it speaks for.
  for (const auto& marker : markers) {
    const std::string name = marker.filename().string();
    const std::string key = name.substr(0, name.find('.'));
    if (!std::filesystem::exists(store.Objects() / key)) std::filesystem::remove(marker);
  }
}

// The release each channel's rollback would return to, with the channels; a channel whose
// rollback would go to a release already gone is warned of.
std::map<std::string, std::vector<std::string>> RollbackTargets(
    const Store& store, const std::vector<std::string>& ids,
    const std::map<std::string, std::string>& channels, std::vector<std::string>& warnings) {
  std::map<std::string, std::vector<std::string>> targets;
  for (const auto& [channel, current] : channels) {
    ChannelHistory history;
    try {
      history = store.History(channel);
    } catch (const StoreError& error) {
      throw StoreError("channel " + channel + ": " + error.what() +
                       "; nothing pruned, as its rollback might go to any release");
    }
    const RollbackTarget target = FindRollbackTargetByBuild(store, history, current, false);
    if (!target.release) continue;
    if (std::binary_search(ids.begin(), ids.end(), *target.release)) {
      targets[*target.release].push_back(channel);
    } else {
      warnings.push_back("channel " + channel + ": its rollback would go back to release " +
                         *target.release + ", which the store no longer holds");
    }
  }
  return targets;
}

}  // namespace

PruneSummary Prune(const Store& store, std::size_t keep) {
  RefuseAnotherUsersStore(store, "prune");
  const UniqueFd lock = store.LockForWriting();
  return PruneWhileLocked(store, keep);
}

PruneSummary PruneWhileLocked(const Store& store, std::size_t keep) {
  keep = std::max<std::size_t>(keep, 1);
  PruneSummary summary;
  const auto ids = store.ReleaseIds();
  ChannelLinks links = ReadChannelLinks(store);
  if (!links.unreadable.empty()) {
    throw StoreError(links.unreadable.front() +
                     "; nothing pruned, as it might point at any release");
  }
  summary.warnings = std::move(links.skipped);
  const auto& channels = links.releases;
  const std::map<std::string, std::vector<std::string>> rollback_targets =
      RollbackTargets(store, ids, channels, summary.warnings);
  RemoveLeftovers(store, summary);
  for (std::size_t i = 0; i + keep < ids.size(); ++i) {
    const bool pointed_at = std::any_of(channels.begin(), channels.end(), [&](const auto& channel) {
      return channel.second == ids[i];
    });
    if (pointed_at) continue;
    if (const auto target = rollback_targets.find(ids[i]); target != rollback_targets.end()) {
      summary.kept_for_rollback.insert(*target);
      continue;
    }
    if (RemoveUnlessServed(store, ids[i])) {
      summary.removed.push_back(ids[i]);
    } else {
      summary.in_use.push_back(ids[i]);
    }
  }
  RemoveUnlinkedPayloads(store, summary);
  return summary;
}

}  // namespace updater::server
