// The contrast measure of app/form/colour_contrast.h on the system's COLORREF.
#pragma once

#include "app/form/colour_contrast.h"
#include "platform/windows_api.h"

namespace updater::win32 {

using updater::kReadableContrast;

double ContrastRatio(COLORREF a, COLORREF b);

// `from` moved `share` (0 to 1) of the way to `to`, rounded to 8-bit channels.
COLORREF Blend(COLORREF from, COLORREF to, double share);

// The colour nearest to `wanted`, on its way to black or white (whichever stands out more from
// `against`), that has at least `ratio` against `against`.
COLORREF ReadableAgainst(COLORREF wanted, COLORREF against, double ratio);

}  // namespace updater::win32
