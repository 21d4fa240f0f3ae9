#include "app/qt/colour_contrast.h"

#include "app/form/colour_contrast.h"

namespace updater {
namespace {

Rgb ToRgb(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return {static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
          static_cast<std::uint8_t>(rgb.blue())};
}

QColor FromRgb(Rgb colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

}  // namespace

QColor Blend(const QColor& from, const QColor& to, double share) {
  return FromRgb(Blend(ToRgb(from), ToRgb(to), share));
}

double RelativeLuminance(const QColor& colour) {
  return RelativeLuminance(ToRgb(colour));
}

double ContrastRatio(const QColor& a, const QColor& b) {
  return ContrastRatio(ToRgb(a), ToRgb(b));
}

QColor ReadableAgainst(const QColor& wanted, const QColor& against, double ratio) {
  return FromRgb(ReadableAgainst(ToRgb(wanted), ToRgb(against), ratio));
}

}  // namespace updater
