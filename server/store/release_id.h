// Release ids: they count up and carry the publish time ("000012-20261215T201500Z"), so that
// sorting them sorts releases by the order they were made in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater::server {

// A name that can be a release's folder: not empty, no leading '.' (staging and half-removed
// folders), no '/'.
bool IsReleaseId(std::string_view name);

// A release id after `previous` (the newest one, if any), made at `unix_time`.
std::string NextReleaseId(const std::optional<std::string>& previous, std::int64_t unix_time);
// When the release was made, from its id; nothing for an id of another shape.
std::optional<std::int64_t> ReleaseTime(std::string_view id);

}  // namespace updater::server
