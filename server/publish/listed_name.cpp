/*
 * Turns a path on disk into the name the list carries, or into the reason why it cannot be listed.
 * The refusals come first, then the conversion if asked for, and the separators last, so a
 * backslash in the result stands for a folder boundary.
 */
#include "server/publish/listed_name.h"

#include <algorithm>
#include <cctype>

#include "codecs/utf8.h"
#include "codecs/windows_1251.h"

namespace updater::server {
namespace {

// The Windows-1251 byte that reads back as exactly this code point; nothing when there is none
// (a look-alike would list another name than the one on disk).
std::optional<char> ToWindows1251(char32_t point) {
  if (point < 0x80) return static_cast<char>(point);
  if (point > 0xFFFF) return std::nullopt;
  const auto unit = static_cast<char16_t>(point);
  const unsigned char byte = codecs::Utf16ToWindows1251(unit);
  // Reading the byte back exposes a substitute: only an exact match gives the same unit again.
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
    if (!codecs::IsValidUtf8(relative_path)) {
      return {{}, "its name is not UTF-8, so it cannot be made Windows-1251"};
    }
    std::size_t length = 1;
    for (std::size_t at = 0; at < relative_path.size(); at += length) {
      // Decoding sets the length that the loop steps by: a Cyrillic letter takes two bytes in
      // UTF-8 and becomes one here.
      const auto converted = ToWindows1251(codecs::DecodeUtf8At(relative_path, at, length));
      if (!converted) return {{}, "its name has a character that Windows-1251 does not have"};
      listed += *converted;
    }
  }
  std::replace(listed.begin(), listed.end(), '/', '\\');
  return {std::move(listed), {}};
}

bool IsGameConfiguration(std::string_view listed_name) {
  constexpr std::string_view kConfiguration = "duskrun.cfg";
  // The lengths must agree first, as std::equal does not check the second range's end. Only the
  // listed name is lowered, so the constant must stay in lower case.
  return listed_name.size() == kConfiguration.size() &&
         std::equal(
             listed_name.begin(), listed_name.end(), kConfiguration.begin(),
             [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace updater::server
