// The download's fill on the disabled Check button, once for both windows: the contrast measure
// (known answers from WCAG 2), the colours chosen for light and dark faces, and the fill's share.
#include "app/form/progress_look.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "app/form/colour_contrast.h"

namespace updater::form {
namespace {

TEST(ColourContrast, KnownAnswers) {
  // WCAG 2: black on white is 21:1, a colour on itself 1:1; #767676 on white is the lightest grey
  // that passes 4.5:1 (4.54), #777777 just fails.
  const struct {
    Rgb a, b;
    double ratio;
  } cases[] = {{{0, 0, 0}, {255, 255, 255}, 21.0},
               {{0x33, 0x66, 0x99}, {0x33, 0x66, 0x99}, 1.0},
               {{0x76, 0x76, 0x76}, {255, 255, 255}, 4.54},
               {{0x77, 0x77, 0x77}, {255, 255, 255}, 4.48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
    EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.01);
  }
  EXPECT_LT(ContrastRatio({0x77, 0x77, 0x77}, {255, 255, 255}), kReadableContrast);
}

TEST(ColourContrast, ReadableAgainstGoesAwayFromTheFaceOnlyAsFarAsNeeded) {
  const Rgb grey{0xA0, 0xA0, 0xA0};
  const struct {
    Rgb face;
    double ratio;
    bool darker;  // towards black (a light face) or white (a dark one)
  } cases[] = {{{0xF0, 0xF0, 0xF0}, kReadableContrast, true},
               {{0xEF, 0xEF, 0xEF}, 4.5, true},
               {{0x20, 0x20, 0x20}, 7.0, false},
               {{0x30, 0x30, 0x30}, 7.0, false},
               {{0x80, 0x80, 0x80}, 4.5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.face.red} << " " << c.ratio);
    const Rgb readable = ReadableAgainst(grey, c.face, c.ratio);
    EXPECT_GE(ContrastRatio(readable, c.face), c.ratio);
    if (c.darker) {
      EXPECT_LT(readable.red, grey.red);
    } else {
      EXPECT_GT(readable.red, grey.red);
    }
  }
  // A colour that reads already stays as it is.
  EXPECT_EQ(ReadableAgainst({0, 0, 0x80}, {0xF0, 0xF0, 0xF0}, kReadableContrast),
            (Rgb{0, 0, 0x80}));
  EXPECT_EQ(ReadableAgainst({0, 0, 0}, {255, 255, 255}, 4.5), (Rgb{0, 0, 0}));
}

TEST(ProgressColours, CaptionReadsOnTheFaceAndOnTheFillOfAnyFace) {
  const Rgb grey_text{0x6D, 0x6D, 0x6D};  // the classic disabled caption
  const Rgb highlight{0x00, 0x78, 0xD7};  // the classic selection colour
  for (const Rgb face : {Rgb{0xF0, 0xF0, 0xF0}, Rgb{255, 255, 255}, Rgb{0xEF, 0xEF, 0xEF},
                         Rgb{0x20, 0x20, 0x20}, Rgb{0x80, 0x80, 0x80}}) {
    SCOPED_TRACE(int{face.red});
    const ProgressColours colours = ChooseProgressColours(face, grey_text, highlight);
    EXPECT_EQ(colours.face, face);
    EXPECT_GE(ContrastRatio(colours.caption, colours.face), kReadableContrast);
    EXPECT_GE(ContrastRatio(colours.caption, colours.fill), kReadableContrast);
    EXPECT_NE(colours.fill, colours.face);
  }
}

TEST(ProgressFill, ShareAndWidthFollowTheBytes) {
  const struct {
    std::uint32_t received, total;
    double share;
    int width_of_205;
  } cases[] = {
      {0, 0, 0.0, 0},
      {5, 0, 0.0, 0},  // no total: no fill
      {0, 4194304, 0.0, 0},
      {1048576, 4194304, 0.25, 51},  // 51.25
      {3, 8, 0.375, 77},             // 76.875 rounds up
      {4194304, 4194304, 1.0, 205},
      {9, 4, 1.0, 205},  // more than the total counts as the total
      {4294967295u, 4294967295u, 1.0, 205},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.received << " of " << c.total);
    ProgressFill fill;
    fill.Set(c.received, c.total);
    EXPECT_EQ(fill.Share(), c.share);
    EXPECT_EQ(fill.Width(205), c.width_of_205);
    EXPECT_EQ(fill.Shown(), c.total != 0);
  }
}

TEST(ProgressFill, SetSaysWhetherTheFillChanged) {
  ProgressFill fill;
  EXPECT_FALSE(fill.Set(0, 0));
  EXPECT_TRUE(fill.Set(1, 10));
  EXPECT_FALSE(fill.Set(1, 10));
  EXPECT_TRUE(fill.Set(2, 10));
  EXPECT_TRUE(fill.Set(20, 10));
  EXPECT_FALSE(fill.Set(10, 10));  // clamped to the same
  EXPECT_TRUE(fill.Set(0, 0));
  EXPECT_EQ(fill.Share(), 0.0);
}

}  // namespace
}  // namespace updater::form
