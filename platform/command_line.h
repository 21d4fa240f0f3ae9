// The process's command line as one text, the program's own path included.
#pragma once

#include <string>

namespace updater::platform {

// POSIX: the arguments joined with single spaces. Windows: the command line the process was
// started with, as the system keeps it (the arguments are not used).
std::string CommandLine(int argc, const char* const* argv);

}  // namespace updater::platform
