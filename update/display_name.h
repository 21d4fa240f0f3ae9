// How a file name from the server (8-bit bytes, exactly as received) is shown in the log, and a
// host name from the configuration in the host list.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// The name in UTF-8 as the player's system shows it (platform/system_text.h: on Windows through
// the system's code page; on Linux kept when it is valid UTF-8, otherwise read as Windows-1251).
// Control characters (C0, DEL, C1) and the invisible marks that change the direction of text
// become U+FFFD, so that one name can never break a log line in two nor display as another name.
std::string DisplayName(std::string_view name);

}  // namespace updater
