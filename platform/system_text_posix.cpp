#include "platform/system_text.h"

#include "codecs/utf8.h"
#include "codecs/windows_1251.h"

namespace updater::platform {

std::string SystemTextToUtf8(std::string_view bytes) {
  if (codecs::IsValidUtf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes)
    codecs::AppendUtf8(text, codecs::Windows1251ToUtf16(static_cast<unsigned char>(byte)));
  return text;
}

}  // namespace updater::platform
