// The ends of the process that come from outside the window: an exit() from a library, and the
// display going away under the window (Qt reports the broken connection and calls exit(1), or the
// X library's I/O error handler does). Each waits for a file write under way, as closing the
// window does, and ends as every run ends (app/form/process_end.h), with exit code 0.
#pragma once

namespace updater {

// From now on an exit() from any library, and Qt's report of a broken display connection, end
// the process as EndAfterFileWrite does.
void EndLikeAClosedWindowOnLibraryExit();

}  // namespace updater
