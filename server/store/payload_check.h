// One payload of a release against its manifest line: there, a plain file (never a link), of the
// listed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/unique_fd.h"
#include "server/store/manifest.h"

namespace updater::server {

// "release ID: payloads/N (NAME, manifest line L)", for messages.
std::string PayloadName(std::string_view id, std::size_t index, const ManifestEntry& entry);
// What is wrong with entry `index`'s payload file (missing, a link or no plain file, another size
// than listed); empty when nothing is. `info` is the file's, unfollowed.
std::string PayloadProblem(int payloads_folder, std::size_t index, const ManifestEntry& entry,
                           struct stat& info);
// Opens a payload for reading without following a link. An invalid descriptor when it cannot be
// opened (errno tells why) or is not a plain file of `size` bytes (errno is then 0).
platform::UniqueFd OpenPayload(int payloads_folder, std::size_t index, std::uint64_t size);

}  // namespace updater::server
