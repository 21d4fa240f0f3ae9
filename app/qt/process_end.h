// The ends of the process other than the window's own close: after an unattended check, and when
// the display goes away under the window (Qt reports the broken connection and calls exit(1), or
// the X library's I/O error handler does). Every one ends with exit code 0 and gives the copy of
// the log on standard output a moment to go out; the ones that come from outside the window first
// wait for a file write under way, as closing the window does, so that no file is left half
// written.
#pragma once

#include "app/form/stdout_copy.h"

namespace updater {

// The copy of the log that the end lets out first; may be null.
void SetLogToFinish(form::StdoutCopy* log);

// Ends the process now with exit code 0. The caller has made sure no file write is under way (it
// holds the write gate, or no check runs, or the check is over).
[[noreturn]] void EndProcessNow();

// From now on an exit() from any library, and Qt's report of a broken display connection, wait for
// a file write under way and then end the process as EndProcessNow does.
void EndLikeAClosedWindowOnLibraryExit();

}  // namespace updater
