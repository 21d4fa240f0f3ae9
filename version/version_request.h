// `--version`: the one argument that makes a program print its name and the project's version on
// standard output and end, before it opens anything.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// Whether the command line (argv[0] the program) is the program followed by `--version` alone.
bool AsksForVersion(int argc, const char* const* argv);

// The line that `--version` prints: "PROGRAM VERSION" and a line feed.
std::string VersionLine(std::string_view program);

}  // namespace updater
