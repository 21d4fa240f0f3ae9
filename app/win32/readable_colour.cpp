/*
 * Converts sRGB channels to relative luminance, turns two luminances into a contrast ratio, and
 * uses that ratio to choose a legible colour. ReadableAgainst feeds Blend's mixes back into
 * ContrastRatio until one passes. Nothing is stored between calls.
 */
#include "app/win32/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace updater::win32 {
namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

double Linear(int channel) {
  const double value = channel / 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(COLORREF colour) {
  return 0.2126 * Linear(GetRValue(colour)) + 0.7152 * Linear(GetGValue(colour)) +
         0.0722 * Linear(GetBValue(colour));
}

}  // namespace

double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

COLORREF Blend(COLORREF from, COLORREF to, double share) {
  // The channels arrive as int, so b - a may be negative: from 200 to 0 at share 0.25 gives 150.
  auto mix = [share](int a, int b) {
    return static_cast<BYTE>(std::lround(a + (b - a) * std::clamp(share, 0.0, 1.0)));
  };
  return RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
             mix(GetBValue(from), GetBValue(to)));
}

COLORREF ReadableAgainst(COLORREF wanted, COLORREF against, double ratio) {
  // Away from the background: towards black on a light one, towards white on a dark one.
  const COLORREF pole =
      ContrastRatio(kBlack, against) >= ContrastRatio(kWhite, against) ? kBlack : kWhite;
  // Step 0 is `wanted` itself, so a colour that already passes comes back unchanged.
  for (int step = 0; step <= 100; ++step) {
    const COLORREF candidate = Blend(wanted, pole, step / 100.0);
    if (ContrastRatio(candidate, against) >= ratio) return candidate;
  }
  // Reached only when even the pole falls short; the better pole has at least about 4.58 against
  // any colour.
  return pole;
}

}  // namespace updater::win32
