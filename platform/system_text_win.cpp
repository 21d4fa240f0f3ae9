#include <string>

#include "platform/system_text.h"
#include "platform/windows_api.h"

namespace updater::platform {

std::string SystemTextToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Whole blocks of at most 64 MiB at a time: the counts stay within int. A cut inside a
  // character of a double-byte code page shows as U+FFFD there and nowhere else.
  constexpr std::size_t kBlock = 64 << 20;
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::string_view block = bytes.substr(at, kBlock);
    const int size = static_cast<int>(block.size());
    const int units = ::MultiByteToWideChar(CP_ACP, 0, block.data(), size, nullptr, 0);
    if (units <= 0) continue;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, block.data(), size, wide.data(), units);
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (length <= 0) continue;
    const std::size_t end = text.size();
    text.resize(end + static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data() + end, length, nullptr,
                          nullptr);
  }
  return text;
}

}  // namespace updater::platform
