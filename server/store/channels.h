// Steering a channel: pointing it back at the release it served before, or at a named one. Each
// change is one rename, as a publish makes, under the store's writing lock, and only to a release
// a server would take (its manifest reads, every payload is there).
#pragma once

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
};

// Points the channel at release `id`. Throws StoreError when the release cannot be served.
ChannelChange PointChannel(const Store& store, std::string_view channel, std::string_view id);

// Points the channel at the newest release older than its current one that it pointed at before
// (any older release for a channel with no log). Throws StoreError when there is none.
ChannelChange Rollback(const Store& store, std::string_view channel);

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
