// The contrast measure of app/form/colour_contrast.h on Qt's colours.
#pragma once

#include <QColor>

#include "app/form/colour_contrast.h"

namespace updater {

double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

// `from` moved `share` (0 to 1) of the way to `to`.
QColor Blend(const QColor& from, const QColor& to, double share);

// The colour nearest to `wanted`, on its way to black or white (whichever stands out more from
// `against`), that has at least `ratio` against `against`.
QColor ReadableAgainst(const QColor& wanted, const QColor& against, double ratio);

}  // namespace updater
