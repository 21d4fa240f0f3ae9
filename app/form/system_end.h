// The system's two ways out for the end of a run, one file per system.
#pragma once

namespace updater::form {

// Ends the process with the exit code at once: no destructors, no handlers, other threads
// stopped.
[[noreturn]] void EndNow(int exit_code);

// Blocks this thread for good (while another one ends the process).
[[noreturn]] void WaitForTheEnd();

}  // namespace updater::form
