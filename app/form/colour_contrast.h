// Contrast between two colours as WCAG 2 defines it: from 1 (the same) to 21 (black on white).
// Readable text needs at least 4.5 (level AA). Shared by both windows, each of which converts its
// toolkit's colours to and from this plain form.
#pragma once

#include <cstdint>

namespace updater {

inline constexpr double kReadableContrast = 4.5;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

double RelativeLuminance(Rgb colour);
double ContrastRatio(Rgb a, Rgb b);

// `from` moved `share` (0 to 1) of the way to `to`, rounded to 8-bit channels.
Rgb Blend(Rgb from, Rgb to, double share);

// The colour nearest to `wanted`, on its way to black or white (whichever stands out more from
// `against`), that has at least `ratio` against `against`.
Rgb ReadableAgainst(Rgb wanted, Rgb against, double ratio);

}  // namespace updater
