// The port field's rules, on its text, for both windows: reading, clamping, stepping and leaving
// the field. The text may hold anything while the user types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The field's bounds and step.
inline constexpr long kPortMin = 0;
inline constexpr long kPortMax = 65535;
inline constexpr long kPortIncrement = 1;

// The text as a whole number, with leading blanks, a sign, and "$" or "0x" for hexadecimal
// allowed. Nothing when the text is no whole number that fits in 32 bits (empty text, letters, a
// number too large).
std::optional<long> ParsePortText(std::string_view text);

// Reading the value: the number, not clamped; text that is no number reads as the minimum, and
// `replacement` then holds the text the field must show instead.
struct PortReading {
  long value = kPortMin;
  std::optional<std::string> replacement;
};
PortReading ReadPort(std::string_view text);

// Setting the value: the text of `value` clamped to the bounds.
std::string PortText(long value);

// One step up (steps > 0) or down (steps < 0) from the value read, whatever the size of `steps`:
// the field's new text.
std::string SteppedPortText(std::string_view text, int steps);

// Leaving the field: a number within the bounds stays as typed ("$10" too); anything else is set
// right (the text to show, or nothing when it stays).
std::optional<std::string> PortTextOnLeaving(std::string_view text);

}  // namespace updater
