// What is settled once per run before the window shows: the display language and the server list
// from the game's configuration file, the default server, and whether the run is unattended.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui_language.h"
#include "platform/profile.h"

namespace updater {

// The game's configuration file, relative to the working folder, and its section.
inline constexpr const char* kConfigFile = "./Duskrun.cfg";
inline constexpr std::string_view kConfigSection = "Game Options";
inline constexpr int kMaxServers = 999;
// The buffers the values are read into, as the game's own reader sizes them: four characters of
// the language ("engl") and 255 of a host name, each with its terminating NUL.
inline constexpr std::size_t kLanguageBuffer = 5;
inline constexpr std::size_t kHostBuffer = 256;

// The game's configuration file (by default the one in the working folder); a missing file reads
// as empty.
platform::Profile LoadGameConfig(const std::string& path = kConfigFile);

// English only when the first four characters of "Language" are exactly "engl"; Russian otherwise,
// also when the key or the file is missing.
UiLanguage ReadUiLanguage(const platform::Profile& config);

// "RemoteHost_0", "RemoteHost_1", ... up to "RemoteHost_998", each cut to 255 characters, until
// the first missing or empty one.
std::vector<std::string> ReadServerList(const platform::Profile& config);

// True when "-start" occurs anywhere in the command line (letter case counts).
bool IsUnattended(std::string_view command_line);

// True when "-exit-status" occurs anywhere in the command line (letter case counts), read as
// "-start" is: a launcher's wish to learn the outcome of an unattended check from the exit code.
bool AsksForExitStatus(std::string_view command_line);

// The default update server, fixed in the program: by the build (UPDATER_DEFAULT_HOST) or by a
// studio's brand tool, which rewrites it in the built program (settings/brand_field.h). Empty when
// the program's brand field is damaged (BrandFieldProblem()).
std::string_view DefaultHost();

// The studio's public key for signed releases (the 88-character base64 of its P-256 point), fixed
// in the program as the default host is (UPDATER_RELEASE_KEY, or the brand tool's --release-key);
// empty when the program trusts releases without a signature.
std::string_view ReleasePublicKey();

// Why the program's brand field cannot be used (damaged in the file), or empty when it can. A
// program whose field is damaged must not start: its default host cannot be trusted.
std::string_view BrandFieldProblem();

// What a program whose brand field has PROBLEM tells the player before it ends.
std::string BrandFieldMessage(std::string_view problem);

}  // namespace updater
