// The form's setup as both programs make it: the game's configuration from the working folder,
// unattended when the command line says so, the default host, every log line copied to
// standard output and the end of the process as app/form/process_end.h ends it, with the exit
// code of app/form/exit_status.h.
#pragma once

#include <string_view>

#include "app/form/shared_form.h"
#include "app/form/stdout_copy.h"

namespace updater::form {

// `command_line` is the process's (IsUnattended reads it); `log_copy` outlives the form.
FormSetup ProgramSetup(std::string_view command_line, StdoutCopy& log_copy);

}  // namespace updater::form
