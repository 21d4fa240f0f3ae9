// Opening a name beneath a folder without ever leaving it: ".." above the folder, absolute links
// and links that lead out fail (EXDEV); links that stay inside are followed. The kernel checks
// where it can (openat2); where it refuses that call (kernels before 5.6, some container
// sandboxes) each name is walked here by the same rules.
//
// Given the run's folder listings, a name that does not exist as it is spelt is looked up again
// as Wine looks names up: each component of the name that does not exist as spelt is the one entry
// that matches it without letter case, where there is exactly one
// (platform/folder_listing_posix.h). Link targets are followed as they are spelt, as the kernel
// follows them for Wine.
//
// A path of PATH_MAX bytes or more is refused (ENAMETOOLONG) before anything else, on every way,
// as the kernel refuses it: a hostile name of many megabytes costs nothing.
#pragma once

#include <string>

#include "platform/folder_listing_posix.h"
#include "platform/unique_fd.h"

namespace updater::platform {

// Links followed for one name before giving up, as the kernel's own limit.
inline constexpr int kMaxLinkHops = 40;

// `path` (separated by "/") relative to `folder`, opened with `flags`; invalid with errno set
// when it cannot be opened or would leave the folder. With `letter_case`, as Wine finds it.
UniqueFd OpenBeneath(int folder, const std::string& path, int flags,
                     FolderListings* letter_case = nullptr);
// The same for a folder on the way (O_PATH).
UniqueFd OpenFolderBeneath(int folder, const std::string& path,
                           FolderListings* letter_case = nullptr);

}  // namespace updater::platform
