// Steering a channel: pointing it back at the release it served before, or at a named one. Each
// change is one rename, as a publish makes, under the store's writing lock, and only to a release
// a server would take (its manifest reads, every payload is there).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/store.h"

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

}  // namespace updater::server
