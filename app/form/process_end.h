// How a run of the updater ends, for both programs, whatever ends it: after an unattended check,
// when the window is closed during a check, or when a library or the display ends it. The copy of
// the log on standard output gets a moment to go out, and the process ends with the run's exit
// code (0 unless set) at once, from any thread, without running destructors under a check that
// may still run.
#pragma once

#include "app/form/stdout_copy.h"

namespace updater::form {

// The copy of the log that the end lets out first; may be null.
void SetLogToFinish(StdoutCopy* log);

// The exit code of every later end that names none (app/form/exit_status.h decides it).
void SetExitCode(int code);
int ExitCode();

// Ends the process now with `exit_code`, after letting the copy of the log drain (giving up on a
// reader that takes nothing after StdoutCopy::kEndStall). The caller has made sure no file write
// is under way (it holds the write gate, or no check runs, or the check is over). A second call,
// from another thread, waits for the first to end the process: the first one's code stands.
[[noreturn]] void EndProcessNow(int exit_code);
// As EndProcessNow(ExitCode()).
[[noreturn]] void EndProcessNow();

// Waits for a file write under way, keeps any new one from starting, then ends as EndProcessNow.
[[noreturn]] void EndAfterFileWrite();

}  // namespace updater::form
