/*
 * Picks a colour that can be read on a given background. ReadableAgainst moves the wanted colour
 * step by step with Blend and measures each result with ContrastRatio, which compares two values
 * from RelativeLuminance. Alpha takes no part: luminance reads red, green and blue alone, and a
 * mixed colour comes out opaque.
 */
#include "app/contrast.h"

#include <algorithm>
#include <cmath>

namespace updater {
namespace {

// Undoes the sRGB curve of a channel in 0 to 1, because the luminance weights apply to linear
// light.
double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

QColor Blend(const QColor& from, const QColor& to, double share) {
  auto mix = [&](float a, float b) { return a + (b - a) * static_cast<float>(share); };
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                          mix(a.blueF(), b.blueF()));
}

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableAgainst(const QColor& wanted, const QColor& against, double ratio) {
  // Away from the background: towards black on a light one, towards white on a dark one.
  const QColor pole = ContrastRatio(Qt::black, against) >= ContrastRatio(Qt::white, against)
                          ? QColor(Qt::black)
                          : QColor(Qt::white);
  // Step 0 tries the wanted colour itself, so one that already reads well keeps its place.
  for (int step = 0; step <= 100; ++step) {
    const QColor candidate = Blend(wanted, pole, step / 100.0);
    // Rounded to 8-bit channels as it will be painted, then measured.
    const QColor painted(candidate.red(), candidate.green(), candidate.blue());
    if (ContrastRatio(painted, against) >= ratio) return painted;
  }
  // Reached when even the pole has less than `ratio`.
  return pole;
}

}  // namespace updater
