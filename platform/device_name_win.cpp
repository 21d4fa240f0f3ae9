/*
 * Looks for a colon first, then splits the path at both separators and tests its components in
 * turn until one is a device. Letters are folded in the ASCII range alone, so the result does not
 * depend on the locale.
 */
#include "platform/device_name_win.h"

#include <algorithm>
#include <array>

namespace updater::platform {
namespace {

wchar_t AsciiUpper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool SameLetters(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool IsPortDigit(wchar_t c) {
  return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

// Whether one component names a device: its part before the first "." (the extension does not
// count), without trailing blanks, is a device's name.
bool IsDevice(std::wstring_view component) {
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 6> kDevices = {L"CON", L"PRN",    L"AUX",
                                                                L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(kDevices.begin(), kDevices.end(),
                  [&](std::wstring_view device) { return SameLetters(stem, device); })) {
    return true;
  }
  // Exactly four characters: "com1.txt" has the stem "com1" and matches, while "COM10" is too long
  // and "COM0" fails the digit test.
  return stem.size() == 4 &&
         (SameLetters(stem.substr(0, 3), L"COM") || SameLetters(stem.substr(0, 3), L"LPT")) &&
         IsPortDigit(stem[3]);
}

}  // namespace

bool NamesDeviceOrStream(std::wstring_view path) {
  if (path.find(L':') != std::wstring_view::npos) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further separator, find_first_of gives npos, which min turns into the path's end;
    // start then passes size() and the loop ends.
    const std::size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
    if (IsDevice(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace updater::platform
