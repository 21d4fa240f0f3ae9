// The window's layout as designed, at 96 pixels per inch, for both windows, and its sizes on a
// screen of another setting: every position and size, and the font, in proportion. The Win32
// window lays itself out with these at its screen's setting (and again when it moves to a screen
// of another); Qt scales the designed sizes itself.
#pragma once

namespace updater::form {

inline constexpr int kDesignDpi = 96;

// Left, top, width, height, in pixels from the client area's top left corner.
struct Place {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Place&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

inline constexpr Size kClientSize{225, 196};
// The labels are sized to their texts; these are their sizes as designed.
inline constexpr Place kHostLabelPlace{16, 5, 27, 13};
inline constexpr Place kPortLabelPlace{167, 5, 25, 13};
inline constexpr Place kHostFieldPlace{8, 24, 145, 21};
inline constexpr Place kPortFieldPlace{159, 24, 58, 22};
inline constexpr Place kCheckButtonPlace{8, 51, 209, 25};
inline constexpr Place kLogPlace{8, 82, 209, 106};
// Tahoma 8 points at 96 dpi: 11 pixels, as character height (LOGFONT's negative height).
inline constexpr int kFontHeight = -11;

// `pixels` as designed at 96 dpi, on a screen of `dpi`: rounded to the nearest pixel, halves
// away from zero (as Windows' MulDiv rounds).
int ScaledPixels(int pixels, int dpi);
// A place on a screen of `dpi`. Its edges are scaled, not its width and height, so that controls
// whose edges line up as designed (the right edges of the port field, the button and the log)
// still do at any setting.
Place ScaledPlace(Place place, int dpi);
Size ScaledClientSize(int dpi);
// The font's height on a screen of `dpi`, scaled as the sizes are (so that the window at 200 %
// is the window at 100 % twice over, as Qt scales it too).
int FontHeight(int dpi);

}  // namespace updater::form
