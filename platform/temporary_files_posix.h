// The sweep of leftover temporary files on POSIX systems (names: temporary_files.h). A live run
// holds its temporary file locked (flock, exclusive) from before it can be found until it is
// renamed into place or removed, and never waits for that lock: a file of the exact form that
// can be locked belongs to no live run.
#pragma once

#include <string>
#include <vector>

#include "platform/temporary_files.h"

namespace updater::platform {

// Removes from the folder open as `folder` each regular file (a link is not followed) whose name
// has the exact generated form and that no live run holds locked, except names in `listed`: the
// game's own files, whatever their form (compared without ASCII letter case, as names may be
// found). Errors leave the files as they are.
void SweepLeftoverTemporaries(int folder, const std::vector<std::string>& listed);

}  // namespace updater::platform
