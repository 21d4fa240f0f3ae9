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

// The line that the updater's `--version` prints: its version and the default server it checks
// with -start, "updater VERSION (default host: HOST)" and a line feed, so that support can tell
// which build, and whose, a player runs.
std::string UpdaterVersionLine(std::string_view default_host);

}  // namespace updater
