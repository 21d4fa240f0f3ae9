/*
 * Joins the arguments with single spaces and no quoting, so blanks inside an argument look like
 * separators.
 */
#include "platform/command_line.h"

namespace updater::platform {

std::string CommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace updater::platform
