// Which listed names the check may touch at all.
#pragma once

#include <string_view>

namespace updater {

// True when the name may be opened or written: it does not start with a slash or a backslash or
// a drive letter and colon, none of its components is "..", and it holds no NUL byte (a path
// would end there and name another file).
bool StaysInWorkFolder(std::string_view name);

}  // namespace updater
