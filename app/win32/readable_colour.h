// Contrast between two colours as WCAG 2 defines it, on the system's COLORREF: from 1 (the same)
// to 21 (black on white). Readable text needs at least 4.5 (level AA). The same measure as the Qt
// window's, without Qt.
#pragma once

#include "platform/windows_api.h"

namespace updater::win32 {

inline constexpr double kReadableContrast = 4.5;

double ContrastRatio(COLORREF a, COLORREF b);

// `from` moved `share` (0 to 1) of the way to `to`, rounded to 8-bit channels.
COLORREF Blend(COLORREF from, COLORREF to, double share);

// The colour nearest to `wanted`, on its way to black or white (whichever stands out more from
// `against`), that has at least `ratio` against `against`.
COLORREF ReadableAgainst(COLORREF wanted, COLORREF against, double ratio);

}  // namespace updater::win32
