// The exit code of a run. Every run ends with 0, as deployed launchers expect, unless it is
// unattended ("-start") and its command line also holds "-exit-status": then the code tells the
// launcher how the check ended.
#pragma once

#include <string_view>

#include "update/check_outcome.h"

namespace updater::form {

// "No update needed.", or "Update complete." with every file saved.
inline constexpr int kExitUpToDate = 0;
// No connection, a broken dialogue, or a run that ended before its check did.
inline constexpr int kExitCheckFailed = 1;
// "Update complete.", but at least one file was not saved.
inline constexpr int kExitFilesNotSaved = 2;

// Whether the run's exit code tells the check's outcome: "-start" and "-exit-status" both given.
bool ExitStatusWanted(std::string_view command_line);

// The code for a check that ended so: 0 unless the exit status is wanted.
int ExitCodeFor(CheckOutcome outcome, bool exit_status_wanted);

// Sets the code that every end of the process gives until a check has ended: that of a check
// that never came to its end (a closed window, a lost display, an error that escaped), so that a
// launcher never reads success from a run that did not update.
void SetExitCodeBeforeTheCheck(std::string_view command_line);

}  // namespace updater::form
