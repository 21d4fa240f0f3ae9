// Reading a small file of the store (a manifest, a label, a channel's history) whole.
#pragma once

#include <string>

namespace updater::server {

// The whole file below `directory_fd`, opened without following a link and without waiting (a
// pipe put there does not hang the reader); throws StoreError naming it when it cannot be read or
// is no plain file, with errno the reason.
std::string ReadWholeFile(int directory_fd, const std::string& name);

}  // namespace updater::server
