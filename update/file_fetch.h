// The second half of a check: every name of the fetch list is requested, received plain or
// packed, unpacked, and written into the game folder with its folders. A broken dialogue ends the
// fetch at once; a file that cannot be stored is reported and skipped.
#pragma once

#include <cstddef>

#include "update/check_session.h"

namespace updater {

// Payloads are received, and written, in pieces of this size at most: memory stays small
// whatever the file's size, and the progress shown moves along a piece at a time.
inline constexpr std::size_t kPieceSize = 1024 * 1024;

// Requests and stores every name of session.fetch_list; ends with "Update complete." and the
// goodbye when every name was dealt with.
void FetchFiles(CheckSession& session);

}  // namespace updater
