// A release made from payloads in objects/: staged beside the releases, on disk whole, then given
// the next id in one rename. It is not made current here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/publish/payload_preparer.h"
#include "server/store/store.h"

namespace updater::server {

// The new release's id. `label` (empty: none) is the studio's name for the build.
std::string WriteRelease(const Store& store, const std::vector<PreparedFile>& prepared,
                         std::string_view label = {});

}  // namespace updater::server
