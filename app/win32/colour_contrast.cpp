/*
 * Converts between COLORREF and the plain Rgb, so that ContrastRatio can hand the calculation to
 * the shared form's function.
 */
#include "app/win32/colour_contrast.h"

namespace updater::win32 {

Rgb ToRgb(COLORREF colour) {
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

COLORREF ToColorref(Rgb colour) {
  return RGB(colour.red, colour.green, colour.blue);
}

double ContrastRatio(COLORREF a, COLORREF b) {
  // The qualification picks the shared function on Rgb; this namespace's own overload would
  // otherwise hide it.
  return updater::ContrastRatio(ToRgb(a), ToRgb(b));
}

}  // namespace updater::win32
