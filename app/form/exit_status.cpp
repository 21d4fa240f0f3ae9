/*
 * Decides whether a run's exit code tells how its check ended, and turns each outcome into its
 * code.
 */
#include "app/form/exit_status.h"

#include "app/form/process_end.h"
#include "settings/settings.h"

namespace updater::form {

bool ExitStatusWanted(std::string_view command_line) {
  return IsUnattended(command_line) && AsksForExitStatus(command_line);
}

int ExitCodeFor(CheckOutcome outcome, bool exit_status_wanted) {
  if (!exit_status_wanted) return 0;
  switch (outcome) {
    case CheckOutcome::UpToDate:
      return kExitUpToDate;
    case CheckOutcome::FilesNotSaved:
      return kExitFilesNotSaved;
    case CheckOutcome::Failed:
      return kExitCheckFailed;
  }
  // Reached by an outcome the switch does not name; it counts as failed, so it never reads as
  // success.
  return kExitCheckFailed;
}

void SetExitCodeBeforeTheCheck(std::string_view command_line) {
  SetExitCode(ExitCodeFor(CheckOutcome::Failed, ExitStatusWanted(command_line)));
}

}  // namespace updater::form
