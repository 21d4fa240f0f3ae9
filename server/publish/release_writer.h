// A release made from payloads in objects/: staged beside the releases, on disk whole, then given
// the next id in one rename. It is not made current here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/publish/payload_preparer.h"
#include "server/store/store.h"

namespace updater::server {

// One entry of a release and the file its payload is linked from: `name` beneath the folder open
// as `folder` (objects/, or another release's payloads/).
struct ReleasePayload {
  int folder = -1;
  std::string name;
  ManifestEntry entry;
};

struct ReleaseExtras {
  std::string_view label;  // the studio's name for the build; empty: none
  // The id to give it, chosen beforehand by the caller holding the store's lock (a signed
  // release names its id in its index); nothing: the next id when it is whole.
  std::optional<std::string> id;
  // The release whose files it serves re-signed (release_origin.h); nothing: none.
  std::optional<std::string> resigned_from;
};

// The new release's id. `label` (empty: none) is the studio's name for the build; `id` as in
// ReleaseExtras.
std::string WriteRelease(const Store& store, const std::vector<PreparedFile>& prepared,
                         std::string_view label = {},
                         const std::optional<std::string>& id = std::nullopt);
std::string WriteRelease(const Store& store, const std::vector<ReleasePayload>& payloads,
                         const ReleaseExtras& extras);
// The id the next release made now gets.
std::string NextIdOf(const Store& store, std::int64_t unix_time);

}  // namespace updater::server
