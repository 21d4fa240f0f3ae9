// Letter case as the player's system compares file names on Linux, where the game runs under
// Wine: Wine finds a file whatever its letter case, comparing names by Windows' own upper-case
// table, one UTF-16 unit at a time (no locale, no special casing: "ß" and "ı" stay as they are).
#pragma once

#include <string>
#include <string_view>

namespace updater::codecs {

// The unit in upper case as Windows' case table has it; units without a case, surrogates
// included, stay as they are.
char16_t UpperCaseAsWindows(char16_t unit);

// The key under which two names match without letter case: for a name in valid UTF-8, every
// character upper-cased as above (characters beyond U+FFFF have no case); for any other name,
// ASCII letters alone. Equal keys mean the same name to the game.
std::string LetterCaseKey(std::string_view name);

}  // namespace updater::codecs
