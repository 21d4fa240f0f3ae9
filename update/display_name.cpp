#include "update/display_name.h"

#include "codecs/utf8.h"
#include "platform/system_text.h"

namespace updater {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
  const std::string text = platform::SystemTextToUtf8(name);
  std::string shown;
  shown.reserve(text.size());
  std::size_t length = 1;
  for (std::size_t i = 0; i < text.size(); i += length) {
    const char32_t c = codecs::DecodeUtf8At(text, i, length);
    if (IsHidden(c)) {
      shown += kReplacement;
    } else {
      shown.append(text, i, length);
    }
  }
  return shown;
}

}  // namespace updater
