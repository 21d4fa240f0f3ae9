// The system's COLORREF in the plain form of app/form/colour_contrast.h, and back.
#pragma once

#include "app/form/colour_contrast.h"
#include "platform/windows_api.h"

namespace updater::win32 {

using updater::kReadableContrast;

Rgb ToRgb(COLORREF colour);
COLORREF ToColorref(Rgb colour);

// The contrast measure of app/form/colour_contrast.h on COLORREF.
double ContrastRatio(COLORREF a, COLORREF b);

}  // namespace updater::win32
