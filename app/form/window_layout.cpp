/*
 * Scales the designed sizes to a screen's dpi, all through one rounding division worked in 64
 * bits.
 */
#include "app/form/window_layout.h"

#include <cstdint>
#include <cstdlib>

namespace updater::form {
namespace {

// number * numerator / denominator, rounded to the nearest, halves away from zero.
int MulDivRounded(int number, int numerator, int denominator) {
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const std::int64_t half = denominator / 2;
  // Rounds the magnitude and puts the sign back after: -11 at 144 dpi is -16.5 and gives -17.
  const std::int64_t magnitude = (std::llabs(product) + half) / denominator;
  return static_cast<int>((product < 0) != (denominator < 0) ? -magnitude : magnitude);
}

}  // namespace

int ScaledPixels(int pixels, int dpi) {
  return MulDivRounded(pixels, dpi, kDesignDpi);
}

Place ScaledPlace(Place place, int dpi) {
  // At 120 dpi the port field runs from 199 to 271, so 72 wide; its width scaled alone would give
  // 73.
  const int left = ScaledPixels(place.left, dpi);
  const int top = ScaledPixels(place.top, dpi);
  return {left, top, ScaledPixels(place.left + place.width, dpi) - left,
          ScaledPixels(place.top + place.height, dpi) - top};
}

Size ScaledClientSize(int dpi) {
  return {ScaledPixels(kClientSize.width, dpi), ScaledPixels(kClientSize.height, dpi)};
}

int FontHeight(int dpi) {
  return ScaledPixels(kFontHeight, dpi);
}

}  // namespace updater::form
