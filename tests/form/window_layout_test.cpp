// The window's sizes at a screen's setting: the designed layout at 96 dpi, scaled in proportion.
#include "app/form/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace updater::form {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands outside the unnamed
// namespace below; a failed comparison then shows the numbers instead of raw bytes.
void PrintTo(const Place& place, std::ostream* out) {
  *out << "{" << place.left << ", " << place.top << ", " << place.width << " x " << place.height
       << "}";
}

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}

namespace {

TEST(WindowLayout, SizesAtCommonSettings) {
  // Worked by hand: each edge times dpi / 96, halves rounded up.
  const struct {
    int dpi;
    Size client;
    // A width or height is the difference of two scaled edges, not a length scaled by itself. The
    // log at 120 dpi has its bottom at 188 -> 235 and its top at 103, which leaves 132; its height
    // of 106 scaled alone would give 133.
    Place host_field, port_field, check_button, log;
    // Below zero a half goes down: -11 at 144 dpi is -16.5 and gives -17.
    int font_height;
  } cases[] = {
      {96,
       {225, 196},
       {8, 24, 145, 21},
       {159, 24, 58, 22},
       {8, 51, 209, 25},
       {8, 82, 209, 106},
       -11},
      // 125 %: the host field's right edge 153 -> 191.25 -> 191, the log's top 82 -> 102.5 -> 103.
      {120,
       {281, 245},
       {10, 30, 181, 26},
       {199, 30, 72, 28},
       {10, 64, 261, 31},
       {10, 103, 261, 132},
       -14},
      {144,
       {338, 294},
       {12, 36, 218, 32},
       {239, 36, 87, 33},
       {12, 77, 314, 37},
       {12, 123, 314, 159},
       -17},
      {168,
       {394, 343},
       {14, 42, 254, 37},
       {278, 42, 102, 39},
       {14, 89, 366, 44},
       {14, 144, 366, 185},
       -19},
      {192,
       {450, 392},
       {16, 48, 290, 42},
       {318, 48, 116, 44},
       {16, 102, 418, 50},
       {16, 164, 418, 212},
       -22},
      {288,
       {675, 588},
       {24, 72, 435, 63},
       {477, 72, 174, 66},
       {24, 153, 627, 75},
       {24, 246, 627, 318},
       -33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.dpi) + " dpi");
    EXPECT_EQ(ScaledClientSize(c.dpi), c.client);
    EXPECT_EQ(ScaledPlace(kHostFieldPlace, c.dpi), c.host_field);
    EXPECT_EQ(ScaledPlace(kPortFieldPlace, c.dpi), c.port_field);
    EXPECT_EQ(ScaledPlace(kCheckButtonPlace, c.dpi), c.check_button);
    EXPECT_EQ(ScaledPlace(kLogPlace, c.dpi), c.log);
    EXPECT_EQ(FontHeight(c.dpi), c.font_height);
  }
}

TEST(WindowLayout, EdgesThatLineUpAsDesignedStillDoAtEverySetting) {
  for (int dpi = 96; dpi <= 480; dpi += 6) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
    const Place port = ScaledPlace(kPortFieldPlace, dpi);
    const Place check = ScaledPlace(kCheckButtonPlace, dpi);
    const Place log = ScaledPlace(kLogPlace, dpi);
    const Place host = ScaledPlace(kHostFieldPlace, dpi);
    // Both right edges are designed at 217, which is 271.25 -> 271 at 120 dpi. Rounding the port
    // field's left and width apart would give 199 + 73 = 272, one pixel past the button.
    EXPECT_EQ(port.left + port.width, check.left + check.width);
    EXPECT_EQ(check.left + check.width, log.left + log.width);
    EXPECT_EQ(host.left, check.left);
    EXPECT_EQ(check.left, log.left);
    // Only the tops are compared, since the two fields differ in designed height, 21 against 22.
    EXPECT_EQ(host.top, port.top);
    // Nothing reaches past the client area.
    const Size client = ScaledClientSize(dpi);
    EXPECT_LE(log.top + log.height, client.height);
    EXPECT_LE(log.left + log.width, client.width);
  }
}

TEST(WindowLayout, PixelsRoundToTheNearestWithHalvesAwayFromZero) {
  // At 48 dpi a pixel becomes exactly a half, so 1 and -1 keep their size, while 47 dpi falls just
  // short of it and gives 0. The negative rows catch rounding that adds a half and truncates:
  // -3.75 would become -3 instead of -4.
  const struct {
    int pixels, dpi, scaled;
  } cases[] = {
      {1, 48, 1}, {-1, 48, -1}, {1, 47, 0},      {3, 120, 4},   {-3, 120, -4},
      {5, 96, 5}, {0, 192, 0},  {-11, 120, -14}, {11, 100, 11}, {100000, 480, 500000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaledPixels(c.pixels, c.dpi), c.scaled) << c.pixels << " at " << c.dpi;
  }
}

}  // namespace
}  // namespace updater::form
