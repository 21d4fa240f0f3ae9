// The system's two ways out for the end of a run, one file per system.
#pragma once

namespace updater::form {

// Ends the process with exit code 0 at once: no destructors, no handlers, other threads stopped.
[[noreturn]] void EndNow();

// Blocks this thread for good (while another one ends the process).
[[noreturn]] void WaitForTheEnd();

}  // namespace updater::form
