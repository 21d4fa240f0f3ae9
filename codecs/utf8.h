// UTF-8 as names and log lines use it: the check that bytes are UTF-8, and reading and writing
// one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater::codecs {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The character at text[at] of valid UTF-8; `length` gets its size in bytes.
char32_t DecodeUtf8At(std::string_view text, std::size_t at, std::size_t& length);

// Appends `c` (at most U+10FFFF, no surrogate) in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace updater::codecs
