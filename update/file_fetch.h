// The second half of a check: every name of the fetch list is requested, received plain or
// packed, unpacked, and written into the game folder with its folders. A broken dialogue ends the
// fetch at once; a file that cannot be stored is reported and skipped.
#pragma once

#include <span>
#include <string_view>

#include "update/update_check.h"

namespace updater {

// Requests and stores every name of session.fetch_list; ends with "Update complete." and the
// goodbye when every name was dealt with.
void FetchFiles(CheckSession& session);

// Makes the folders on the name's path, parent first, relative to `work_folder`. Never fails:
// a folder that cannot be made shows when the file is saved.
void EnsureFolders(int work_folder, std::string_view name);

// Writes `content` as the file of the name, whole or not at all: into a temporary file beside it,
// renamed over the name once complete. The old file stays byte for byte as it was when anything
// fails, and no temporary file is left behind. Throws std::system_error on failure.
void SaveReceivedFile(int work_folder, std::string_view name, std::span<const std::byte> content);

}  // namespace updater
