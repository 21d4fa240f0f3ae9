#include "server/publish/listed_name.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "codecs/windows_1251.h"

namespace updater::server {
namespace {

// One code point from the front of `text`; nothing when the bytes are not UTF-8.
std::optional<char32_t> TakeUtf8(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    length = 1;
    point = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    point = point << 6 | (byte(i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  text.remove_prefix(length);
  return point;
}

// The Windows-1251 byte that reads back as exactly this code point; nothing when there is none
// (a look-alike would list another name than the one on disk).
std::optional<char> ToWindows1251(char32_t point) {
  if (point < 0x80) return static_cast<char>(point);
  if (point > 0xFFFF) return std::nullopt;
  const auto unit = static_cast<char16_t>(point);
  const unsigned char byte = codecs::Utf16ToWindows1251(unit);
  if (codecs::Windows1251ToUtf16(byte) != unit) return std::nullopt;
  return static_cast<char>(byte);
}

}  // namespace

ListedName MakeListedName(std::string_view relative_path, NameBytes bytes) {
  if (relative_path.find_first_of("\r\n") != std::string_view::npos) {
    return {{}, "its name holds a line break, which the list cannot carry"};
  }
  if (relative_path.find('\\') != std::string_view::npos) {
    return {{}, "its name holds a backslash, which the updater reads as a folder separator"};
  }
  std::string listed;
  if (bytes == NameBytes::AsOnDisk) {
    listed = relative_path;
  } else {
    std::string_view rest = relative_path;
    while (!rest.empty()) {
      const auto point = TakeUtf8(rest);
      if (!point) return {{}, "its name is not UTF-8, so it cannot be made Windows-1251"};
      const auto converted = ToWindows1251(*point);
      if (!converted) return {{}, "its name has a character that Windows-1251 does not have"};
      listed += *converted;
    }
  }
  std::replace(listed.begin(), listed.end(), '/', '\\');
  return {std::move(listed), {}};
}

bool IsGameConfiguration(std::string_view listed_name) {
  constexpr std::string_view kConfiguration = "duskrun.cfg";
  return listed_name.size() == kConfiguration.size() &&
         std::equal(
             listed_name.begin(), listed_name.end(), kConfiguration.begin(),
             [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace updater::server
