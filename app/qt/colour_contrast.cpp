/*
 * Converts between QColor and the plain Rgb, dropping alpha; the QColor form of ContrastRatio
 * converts both colours and calls the Rgb one.
 */
#include "app/qt/colour_contrast.h"

namespace updater {

Rgb ToRgb(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return {static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
          static_cast<std::uint8_t>(rgb.blue())};
}

QColor ToQColor(Rgb colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

double ContrastRatio(const QColor& a, const QColor& b) {
  return ContrastRatio(ToRgb(a), ToRgb(b));
}

}  // namespace updater
