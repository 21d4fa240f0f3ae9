/*
 * Does the contrast work on plain 8-bit colours, with no toolkit type involved. ReadableAgainst
 * chooses black or white as the goal, then asks Blend for mixes and ContrastRatio for their
 * contrast until one is high enough.
 */
#include "app/form/colour_contrast.h"

#include <algorithm>
#include <cmath>

namespace updater {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

double Linear(std::uint8_t channel) {
  const double value = channel / 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(Rgb colour) {
  return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) + 0.0722 * Linear(colour.blue);
}

double ContrastRatio(Rgb a, Rgb b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter; black and white
  // give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb Blend(Rgb from, Rgb to, double share) {
  const double clamped = std::clamp(share, 0.0, 1.0);
  auto mix = [clamped](std::uint8_t a, std::uint8_t b) {
    // The difference is taken as int and may be negative: 200 towards 0 by 0.25 gives 150.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * clamped));
  };
  return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)};
}

Rgb ReadableAgainst(Rgb wanted, Rgb against, double ratio) {
  // Away from the background: towards black on a light one, towards white on a dark one.
  const Rgb pole =
      ContrastRatio(kBlack, against) >= ContrastRatio(kWhite, against) ? kBlack : kWhite;
  for (int step = 0; step <= 100; ++step) {
    const Rgb candidate = Blend(wanted, pole, step / 100.0);
    if (ContrastRatio(candidate, against) >= ratio) return candidate;
  }
  // The contrasts with black and with white multiply to 21, so the better one is at least about
  // 4.58; only a higher `ratio` can end here.
  return pole;
}

}  // namespace updater
