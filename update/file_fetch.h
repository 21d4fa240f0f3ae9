// The second half of a check: every name of the fetch list is requested, received plain or
// packed, unpacked, and written into the game folder with its folders. A broken dialogue ends the
// fetch at once; a file that cannot be stored is reported and skipped.
#pragma once

#include "update/check_session.h"

namespace updater {

// Requests and stores every name of session.fetch_list; ends with "Update complete." and the
// goodbye when every name was dealt with.
void FetchFiles(CheckSession& session);

}  // namespace updater
