// How a file name from the server (8-bit bytes, exactly as received) is shown in the log.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// The name as UTF-8: kept when it is valid UTF-8, otherwise read as Windows-1251, the code page
// of the game's Russian clients. Control characters (C0, DEL, C1) and the invisible marks that
// change the direction of text become U+FFFD, so that one name can never break a log line in two
// nor display as another name.
std::string DisplayName(std::string_view name);

}  // namespace updater
