/*
 * Copies the command line that the system keeps, or gives an empty string for a null pointer.
 */
#include "platform/command_line.h"
#include "platform/windows_api.h"

namespace updater::platform {

std::string CommandLine(int, const char* const*) {
  const char* line = ::GetCommandLineA();
  return line == nullptr ? std::string() : std::string(line);
}

}  // namespace updater::platform
