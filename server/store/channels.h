// Steering a channel: pointing it at a named release, or back at the one it served before. Each
// change is one rename, as a publish makes, under the store's writing lock, and only to a release
// a server would take (its manifest and label read, every payload is there).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.h"

namespace updater::server {

struct ChannelChange {
  std::optional<std::string> from;  // nothing when the channel pointed nowhere
  std::string to;
  std::vector<std::string>
      passed_over;  // releases rolled back from before, that a rollback skipped
};

// Given the release a change is about to point the channel at, makes the release that takes its
// place (a signed change re-signs it for the channel: a new release of the same files, see
// release_origin.h) and returns that one's id; called under the store's writing lock, after the
// release was found servable.
using ReleaseStandIn = std::function<std::string(std::string_view id, std::string_view channel)>;

// Points the channel at release `id` (a promote's change, marking nothing), or at the release
// `stand_in` makes of it. Throws StoreError, changing nothing, when the release cannot be served
// or the store belongs to another user (see store_owner.h).
ChannelChange PointChannel(const Store& store, std::string_view channel, std::string_view id,
                           const ReleaseStandIn& stand_in = {});

struct RollbackOptions {
  // The release to go to; nothing: the one the channel served immediately before its current one.
  std::optional<std::string> to{};
  // May return to a release that a rollback left before.
  bool even_if_rolled_back = false;
  // `to` may name a release the channel never served.
  bool any_release = false;
  // Makes the release the channel points at instead of the one found (see PointChannel).
  ReleaseStandIn stand_in{};
};

// Points the channel back and marks the release it leaves in its history, so that no later
// rollback returns to it. The history is read by build (release_origin.h): a re-signed release
// counts as the release whose files it serves. Throws StoreError, changing nothing, when there is
// no release to go back to, when `to` is the current release, one the channel never served or one
// rolled back from (unless the options allow it), when the release cannot be served, or when the
// store belongs to another user.
ChannelChange Rollback(const Store& store, std::string_view channel,
                       const RollbackOptions& options = {});

// Every channel's link, read for a command that looks at the whole store. A link that names no
// release the store holds (one whose release is gone, one leading out of the store, a file that is
// no link) protects none and is skipped with a warning; one that cannot be read at all (no
// permission, an I/O error) might name any, and is listed apart.
struct ChannelLinks {
  std::map<std::string, std::string> releases;  // channel name to release id
  std::vector<std::string> skipped;             // why each link named no release
  std::vector<std::string> unreadable;          // why a link, or the channels' folder, did not read
};
ChannelLinks ReadChannelLinks(const Store& store);

}  // namespace updater::server
