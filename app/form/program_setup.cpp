/*
 * Gathers what the form needs from the configuration, the command line and the log copy into one
 * FormSetup.
 */
#include "app/form/program_setup.h"

#include <string>

#include "app/form/exit_status.h"
#include "app/form/process_end.h"
#include "settings/settings.h"

namespace updater::form {

FormSetup ProgramSetup(std::string_view command_line, StdoutCopy& log_copy) {
  FormSetup setup;
  setup.config = LoadGameConfig();
  setup.check.unattended = IsUnattended(command_line);
  setup.check.default_host = std::string(DefaultHost());
  setup.check.release_key = std::string(ReleasePublicKey());
  // The answer is worked out now and kept as a bool, since command_line is only a view and the
  // closure runs later.
  setup.end_process = [exit_status_wanted = ExitStatusWanted(command_line)](CheckOutcome outcome) {
    EndProcessNow(ExitCodeFor(outcome, exit_status_wanted));
  };
  setup.log_copy = [&log_copy](std::string_view line) { log_copy.Write(line); };
  return setup;
}

}  // namespace updater::form
