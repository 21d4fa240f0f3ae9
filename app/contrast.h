// Contrast between two colours as WCAG 2 defines it: from 1 (the same) to 21 (black on white).
// Readable text needs at least 4.5 (level AA).
#pragma once

#include <QColor>

namespace updater {

inline constexpr double kReadableContrast = 4.5;

double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

// `from` moved `share` (0 to 1) of the way to `to`.
QColor Blend(const QColor& from, const QColor& to, double share);

// The colour nearest to `wanted`, on its way to black or white (whichever stands out more from
// `against`), that has at least `ratio` against `against`.
QColor ReadableAgainst(const QColor& wanted, const QColor& against, double ratio);

}  // namespace updater
