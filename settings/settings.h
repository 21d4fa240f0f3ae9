// What is settled once per run before the window shows: the display language and the server list
// from the game's configuration file, the default server, and whether the run is unattended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/profile_reader.h"
#include "update/messages.h"

namespace updater {

// The game's configuration file, relative to the working folder, and its section.
inline constexpr const char* kConfigFile = "./Duskrun.cfg";
inline constexpr std::string_view kConfigSection = "Game Options";
inline constexpr int kMaxServers = 999;

// The configuration file of the folder `folder` (AT_FDCWD: the working folder); empty if absent.
ProfileFile LoadGameConfig(int folder = AT_FDCWD);

// English only when the first four characters of "Language" are exactly "engl"; Russian otherwise,
// also when the key or the file is missing.
UiLanguage ReadUiLanguage(const ProfileFile& config);

// "RemoteHost_0", "RemoteHost_1", ... up to "RemoteHost_998", each cut to 255 characters, until
// the first missing or empty one.
std::vector<std::string> ReadServerList(const ProfileFile& config);

// The program's arguments, its own path included, joined with single spaces.
std::string CommandLineOf(int argc, const char* const* argv);

// True when "-start" occurs anywhere in the command line (letter case counts).
bool IsUnattended(std::string_view command_line);

// The default update server, fixed when the program is built.
std::string_view DefaultHost();

}  // namespace updater
