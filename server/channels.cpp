/*
 * Moves a channel to another release under the store's writing lock: check the target, note the
 * current release, then switch. Rollback first picks its target from the channel's history, under
 * that same lock, so the choice still holds when the switch is made.
 */
#include "server/channels.h"

#include <algorithm>

namespace updater::server {
namespace {

using platform::UniqueFd;

ChannelChange PointWhileLocked(const Store& store, std::string_view channel, std::string_view id) {
  const UniqueFd folder = store.OpenRelease(id);
  // Called for its checks alone: the result is dropped, and a throw here leaves the channel where
  // it was.
  ReadRelease(folder.Get(), id);
  ChannelChange change{store.Current(channel), std::string(id)};
  store.MakeCurrent(id, channel);
  return change;
}

}  // namespace

ChannelChange PointChannel(const Store& store, std::string_view channel, std::string_view id) {
  store.ChannelLink(channel);  // a bad name is refused before waiting for the lock
  const UniqueFd lock = store.LockForWriting();
  return PointWhileLocked(store, channel, id);
}

ChannelChange Rollback(const Store& store, std::string_view channel) {
  store.ChannelLink(channel);
  const UniqueFd lock = store.LockForWriting();
  const auto current = store.Current(channel);
  if (!current) throw StoreError("channel " + std::string(channel) + " points at no release");
  const auto existing = store.ReleaseIds();
  std::vector<std::string> candidates = store.History(channel);
  if (candidates.empty()) candidates = existing;
  std::optional<std::string> previous;
  // Keeps the greatest id below the current one that still exists: with history a, b, c, current c
  // and b deleted, the result is a. The binary search needs ReleaseIds in ascending order.
  for (const auto& id : candidates) {
    if (id < *current && std::binary_search(existing.begin(), existing.end(), id) &&
        (!previous || id > *previous)) {
      previous = id;
    }
  }
  if (!previous) {
    throw StoreError("channel " + std::string(channel) + " has no release older than " + *current +
                     " to go back to");
  }
  return PointWhileLocked(store, channel, *previous);
}

}  // namespace updater::server
