// Names from the server and host names from the configuration (8-bit bytes) as the player's
// system shows them, in UTF-8.
//
// Windows: through the system's ANSI code page, the one in which the file calls read the same
// bytes as a name, so that the log shows the file that was written.
// Linux: kept when the bytes are valid UTF-8 (the system's own names), otherwise read as
// Windows-1251, the code page of the game's Russian clients.
#pragma once

#include <string>
#include <string_view>

namespace updater::platform {

// Always valid UTF-8; a byte that the code page does not map shows as its nearest form or U+FFFD.
std::string SystemTextToUtf8(std::string_view bytes);

}  // namespace updater::platform
