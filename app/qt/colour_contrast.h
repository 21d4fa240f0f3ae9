// Qt's colours in the plain form of app/form/colour_contrast.h, and back.
#pragma once

#include <QColor>

#include "app/form/colour_contrast.h"

namespace updater {

Rgb ToRgb(const QColor& colour);
QColor ToQColor(Rgb colour);

// The contrast measure of app/form/colour_contrast.h on Qt's colours.
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace updater
