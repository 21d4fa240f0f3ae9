// Names that Windows would open as something other than a file in the game folder: a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with the superscript digits ¹ ² ³ that
// Windows counts as digits there, CONIN$ and CONOUT$; in any letter case, with any extension and
// trailing blanks, as any component of the path) or a data stream (a ":" anywhere). Opening one
// is a side effect a server must not be able to cause (a serial port, the console), so such a
// name is never opened: it counts as missing and is not saved. Plain text rules, built on both
// systems: update-server's publish refuses the same names.
#pragma once

#include <string_view>

namespace updater::platform {

// `path`: the name as the file calls read it (decoded through the system's code page), with "\"
// or "/" between its components.
bool NamesDeviceOrStream(std::wstring_view path);

}  // namespace updater::platform
