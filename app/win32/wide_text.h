// UTF-8 (the program's texts and the core's strings) to and from UTF-16 (the W window calls).
#pragma once

#include <string>
#include <string_view>

namespace updater::win32 {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace updater::win32
