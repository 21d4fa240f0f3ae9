// The bytes of a profile file as the Windows profile call reads them: text in UTF-16 code units,
// decoded by the file's byte order mark (UTF-8, UTF-16 LE or BE) or else from the system code page.
// Names asked for and values returned are in the system code page.
#pragma once

#include <string>
#include <string_view>

namespace updater::profile {

std::u16string DecodeProfileText(std::string_view file);

// The system code page (Windows-1251) to and from code units, one byte for one unit.
std::u16string FromCodePage(std::string_view bytes);
std::string ToCodePage(std::u16string_view units);

}  // namespace updater::profile
