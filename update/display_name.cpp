#include "update/display_name.h"

#include <cstdint>

#include "platform/windows_1251.h"

namespace updater {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int follow = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      c = lead & 0x07;
    } else {
      return false;
    }
    if (i + follow >= text.size()) return false;
    for (int k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < minimum[follow] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

// The code point at text[i] of valid UTF-8, and its length in bytes.
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const std::size_t follow = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t c = lead & (0x3F >> follow);
  for (std::size_t k = 1; k <= follow; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  length = follow + 1;
  return c;
}

bool IsHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         c == 0x061C ||                           // Arabic letter mark
         c == 0x200E || c == 0x200F ||            // left-to-right and right-to-left marks
         c == 0x2028 || c == 0x2029 ||            // line and paragraph separators
         (c >= 0x202A && c <= 0x202E) ||          // embeddings and overrides
         (c >= 0x2066 && c <= 0x2069);            // isolates
}

}  // namespace

std::string DisplayName(std::string_view name) {
  const bool utf8 = IsValidUtf8(name);
  std::string shown;
  shown.reserve(name.size());
  std::size_t length = 1;
  for (std::size_t i = 0; i < name.size(); i += length) {
    const auto byte = static_cast<unsigned char>(name[i]);
    length = 1;
    char32_t c = byte;
    if (utf8) {
      c = DecodeUtf8(name, i, length);
    } else if (byte >= 0x80) {
      c = platform::Windows1251ToUtf16(byte);
    }
    if (IsHidden(c)) {
      shown += kReplacement;
    } else if (utf8) {
      shown.append(name.substr(i, length));
    } else {
      AppendUtf8(shown, c);
    }
  }
  return shown;
}

}  // namespace updater
