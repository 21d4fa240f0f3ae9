#include "profile/profile_text.h"

#include "codecs/windows_1251.h"

namespace updater::profile {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Bytes that follow a lead byte in a sequence; 0 for bytes that cannot lead one.
unsigned TrailCount(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// One character from a lead byte of 0x80 or more, as the system's UTF-8 decoder takes it: a bad
// sequence is one U+FFFD and ends where the decoder stopped, so the bytes after it count again;
// a sequence cut by the end of the text takes all of it. Returns a code point or kBad.
constexpr char32_t kBad = 0xFFFFFFFF;
char32_t DecodeUtf8(unsigned char lead, std::string_view& rest) {
  const unsigned trail = TrailCount(lead);
  if (trail > rest.size()) {
    rest = {};
    return kBad;
  }
  static constexpr unsigned char kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & kLeadMask[trail];
  auto take = [&](std::size_t at) {
    const unsigned bits = static_cast<unsigned char>(rest[at]) ^ 0x80u;
    if (bits >= 0x40) return false;
    value = (value << 6) | bits;
    return true;
  };
  std::size_t used = 0;
  if (trail == 3) {
    if (!take(used)) return kBad;
    ++used;
    if (value < 0x10) {  // overlong
      rest.remove_prefix(used);
      return kBad;
    }
  }
  if (trail >= 2) {
    if (!take(used)) {
      rest.remove_prefix(used);
      return kBad;
    }
    if (value >= (0x110000 >> 6)) {  // beyond Unicode: this byte is not taken
      rest.remove_prefix(used);
      return kBad;
    }
    ++used;
    if (value < 0x20 || (value >= (0xD800 >> 6) && value <= (0xDFFF >> 6))) {
      rest.remove_prefix(used);
      return kBad;  // overlong, or a surrogate
    }
  }
  if (trail >= 1) {
    if (!take(used)) {
      rest.remove_prefix(used);
      return kBad;
    }
    ++used;
    rest.remove_prefix(used);
    return value < 0x80 ? kBad : value;  // overlong
  }
  return kBad;
}

std::u16string FromUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto lead = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (lead < 0x80) {
      text += static_cast<char16_t>(lead);
      continue;
    }
    const char32_t c = DecodeUtf8(lead, bytes);
    if (c == kBad) {
      text += kReplacement;
    } else if (c <= 0xFFFF) {
      text += static_cast<char16_t>(c);
    } else {
      text += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
    }
  }
  return text;
}

// A last odd byte is no whole code unit and is dropped.
std::u16string FromUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<char16_t>(big_endian ? (first << 8 | second) : (second << 8 | first));
  }
  return text;
}

}  // namespace

std::u16string DecodeProfileText(std::string_view file) {
  if (file.starts_with("\xEF\xBB\xBF")) return FromUtf8(file.substr(3));
  if (file.starts_with("\xFF\xFE")) return FromUtf16(file.substr(2), false);
  if (file.starts_with("\xFE\xFF")) return FromUtf16(file.substr(2), true);
  return FromCodePage(file);
}

std::u16string FromCodePage(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    units[i] = codecs::Windows1251ToUtf16(static_cast<unsigned char>(bytes[i]));
  return units;
}

std::string ToCodePage(std::u16string_view units) {
  std::string bytes(units.size(), '\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    bytes[i] = static_cast<char>(codecs::Utf16ToWindows1251(units[i]));
  return bytes;
}

}  // namespace updater::profile
