/*
 * Checks, reads and writes UTF-8 by bit arithmetic, with no shared state. The decoder tests
 * neither bounds nor continuation bytes, so text must pass the validity check first.
 */
#include "codecs/utf8.h"

namespace updater::codecs {

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t follow = 0;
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
      // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF
      // end here.
      return false;
    }
    // i + follow is the sequence's last byte, so a lone D0 at the end of the text is refused
    // before the loop reads past it.
    if (i + follow >= text.size()) return false;
    for (std::size_t k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Indexed by follow; catches overlong forms the lead byte lets through: E0 80 80 gives 0,
    // below 0x800.
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < minimum[follow] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

char32_t DecodeUtf8At(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const std::size_t follow = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask shrinks to 0x1F, 0x0F or 0x07; D0 96 gives 0x10, then 0x416.
  char32_t c = lead & (0x3F >> follow);
  for (std::size_t k = 1; k <= follow; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  length = follow + 1;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace updater::codecs
