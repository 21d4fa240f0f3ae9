/*
 * Turns what was typed in the port field into a number and back into text. ParsePortText does the
 * reading for all the rest: ReadPort puts the minimum in place of unreadable text, stepping builds
 * on ReadPort, and leaving the field checks the parsed number against the bounds. Text to show is
 * made by PortText, which clamps.
 */
#include "app/form/port_rules.h"

#include <algorithm>
#include <cstdint>

namespace updater {

// Blanks, sign, prefix and digits are taken in that order, so "-$10" is -16, while a blank after
// the sign or after the digits makes the text no number.
std::optional<long> ParsePortText(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (!rest.empty() && rest.front() == '$') {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.remove_prefix(2);
  }
  // A sign or a prefix alone is not a number.
  if (rest.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : rest) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked at each digit, so the 64-bit product can't overflow however long the text is.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 10) {
    // The negative side reaches one further: -2147483648 fits, 2147483648 does not.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit) return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<long>(negative ? -value : value);
  }
  // Hexadecimal spells the 32 bits, as the number's two's complement; the sign then negates that
  // 32-bit number (so "-$80000000" stays the lowest one). Worked in 64 bits, then cut: `long`
  // has 32 bits on Windows.
  const std::int64_t bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
  // "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
  const auto value = static_cast<std::uint32_t>(negative ? -bits : bits);
  return static_cast<long>(static_cast<std::int32_t>(value));
}

PortReading ReadPort(std::string_view text) {
  if (const auto number = ParsePortText(text)) return {*number, std::nullopt};
  return {kPortMin, std::to_string(kPortMin)};
}

std::string PortText(long value) {
  return std::to_string(std::clamp(value, kPortMin, kPortMax));
}

std::string SteppedPortText(std::string_view text, int steps) {
  const long direction = steps > 0 ? 1 : steps < 0 ? -1 : 0;
  // Worked in 64 bits: the value read may be any 32-bit number.
  const long long next = static_cast<long long>(ReadPort(text).value) + direction * kPortIncrement;
  // A step from outside lands on a bound: "70000" down gives 69999, shown as "65535".
  return PortText(static_cast<long>(std::clamp<long long>(next, kPortMin, kPortMax)));
}

std::optional<std::string> PortTextOnLeaving(std::string_view text) {
  const std::optional<long> number = ParsePortText(text);
  if (number && *number >= kPortMin && *number <= kPortMax) return std::nullopt;
  // "70000" becomes "65535", and text that can't be read becomes "0".
  return PortText(number.value_or(kPortMin));
}

}  // namespace updater
