// Opening a name beneath a folder without ever leaving it: ".." above the folder, absolute links
// and links that lead out fail (EXDEV); links that stay inside are followed. The kernel checks
// where it can (openat2); where it refuses that call (kernels before 5.6, some container
// sandboxes) each name is walked here by the same rules.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace updater::platform {

// Links followed for one name before giving up, as the kernel's own limit.
inline constexpr int kMaxLinkHops = 40;

// `path` (separated by "/") relative to `folder`, opened with `flags`; invalid with errno set
// when it cannot be opened or would leave the folder.
UniqueFd OpenBeneath(int folder, const std::string& path, int flags);
// The same for a folder on the way (O_PATH).
UniqueFd OpenFolderBeneath(int folder, const std::string& path);

}  // namespace updater::platform
