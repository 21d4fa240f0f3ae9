#include "app/win32/colour_contrast.h"

#include "app/form/colour_contrast.h"

namespace updater::win32 {
namespace {

Rgb ToRgb(COLORREF colour) {
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

COLORREF FromRgb(Rgb colour) {
  return RGB(colour.red, colour.green, colour.blue);
}

}  // namespace

double ContrastRatio(COLORREF a, COLORREF b) {
  return updater::ContrastRatio(ToRgb(a), ToRgb(b));
}

COLORREF Blend(COLORREF from, COLORREF to, double share) {
  return FromRgb(updater::Blend(ToRgb(from), ToRgb(to), share));
}

COLORREF ReadableAgainst(COLORREF wanted, COLORREF against, double ratio) {
  return FromRgb(updater::ReadableAgainst(ToRgb(wanted), ToRgb(against), ratio));
}

}  // namespace updater::win32
