// The port field's reading rule, shared by both windows: the text as a whole number, with leading
// blanks, a sign, and "$" or "0x" for hexadecimal allowed. Nothing when the text is no whole
// number that fits in 32 bits (empty text, letters, a number too large).
#pragma once

#include <optional>
#include <string_view>

namespace updater {

std::optional<long> ParsePortText(std::string_view text);

// The field's bounds and step.
inline constexpr long kPortMin = 0;
inline constexpr long kPortMax = 65535;
inline constexpr long kPortIncrement = 1;

}  // namespace updater
