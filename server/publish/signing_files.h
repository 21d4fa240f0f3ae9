// The files a signed publish, rollback or promote reads its key and endorsements from.
#pragma once

#include <filesystem>
#include <vector>

namespace updater::server {

struct SigningFiles {
  std::filesystem::path key;                        // empty: nothing is signed
  std::vector<std::filesystem::path> endorsements;  // what `update-server endorse` wrote
};

}  // namespace updater::server
