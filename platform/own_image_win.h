// The file this process was started from, told apart by what it is (volume and file index), not
// by how a path spells it: the running updater's own file, which a save replaces differently
// (see game_folder_win.cpp).
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "platform/windows_api.h"

namespace updater::platform {

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The process's own file, learned at the first call (before any save can have moved it) and kept;
// nothing when the system does not tell.
const std::optional<FileIdentity>& OwnImage();

// The last component of the path the process was started from, as the system spells it.
const std::wstring& OwnImageLeaf();

}  // namespace updater::platform
