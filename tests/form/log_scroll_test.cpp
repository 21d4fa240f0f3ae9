// What of the log is in view, without a toolkit: the view kept on the text, the caret brought into
// it, the scroll bars' values, the bars' and the wheel's steps, the page keys, where a point lands
// in the text and where the caret is drawn.
#include "app/form/log_scroll.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/form/log_lines.h"

namespace updater::form {
namespace {

// Lines 10 pixels high with margins of 4, 1 and 4 in a client 100 wide and 51 high: 5 rows.
constexpr LogMetrics kMetrics{10, 5, 4, 1, 4};
constexpr int kClientWidth = 100;
constexpr int kClientHeight = 51;

// `count` lines, the first `widest` pixels wide and the others 1.
void Fill(LogLines& lines, std::size_t count, int widest) {
  for (std::size_t i = 0; i < count; ++i)
    lines.Append(L"line " + std::to_wstring(i), i == 0 ? widest : 1);
}

struct View {
  std::size_t first_line;
  int left;
};

class LogScrollTest : public testing::Test {
 protected:
  // The log over `count` lines, shown from `view` (as far as the text allows).
  LogScroll& Over(std::size_t count, int widest, View view = {0, 0}) {
    Fill(lines_, count, widest);
    scroll_.SetMetrics(kMetrics);
    scroll_.SetClientSize(kClientWidth, kClientHeight);
    scroll_.SetView(view.first_line, view.left);
    return scroll_;
  }

  LogLines lines_;
  LogScroll scroll_{lines_};
};

TEST_F(LogScrollTest, TheViewStaysOnTheText) {
  // The last lines fill the view at most, and no room shows right of the widest line (content
  // width 4 + widest + 4).
  struct Case {
    std::size_t lines;
    int widest;
    int client_height;
    View asked;
    View shown;
  };
  const Case cases[] = {
      {20, 300, kClientHeight, {3, 20}, {3, 20}},
      {20, 300, kClientHeight, {15, 208}, {15, 208}},
      {20, 300, kClientHeight, {16, 209}, {15, 208}},
      {20, 300, kClientHeight, {1000, -5}, {15, 0}},
      {3, 50, kClientHeight, {2, 10}, {0, 0}},  // all of it in view
      {20, 300, 0, {1000, 0}, {19, 0}},         // one row at least
      {20, 300, 10, {1000, 0}, {19, 0}},        // a row not whole is not one
      {20, 300, 11, {1000, 0}, {19, 0}},        // one whole row
      {20, 300, 21, {1000, 0}, {18, 0}},        // two whole rows
      {0, 0, kClientHeight, {4, 4}, {0, 0}},    // no text
  };
  for (const Case& test : cases) {
    LogLines lines;
    Fill(lines, test.lines, test.widest);
    LogScroll scroll(lines);
    scroll.SetMetrics(kMetrics);
    scroll.SetClientSize(kClientWidth, test.client_height);
    const bool moved = scroll.SetView(test.asked.first_line, test.asked.left);
    EXPECT_EQ(scroll.FirstLine(), test.shown.first_line)
        << test.lines << " " << test.asked.first_line;
    EXPECT_EQ(scroll.Left(), test.shown.left) << test.lines << " " << test.asked.left;
    EXPECT_EQ(moved, test.shown.first_line != 0 || test.shown.left != 0);
    EXPECT_FALSE(scroll.SetView(test.asked.first_line, test.asked.left)) << "shown already";
  }
}

TEST_F(LogScrollTest, AResizedClientKeepsTheViewOnTheText) {
  LogScroll& scroll = Over(20, 300, {15, 208});
  scroll.SetClientSize(200, 101);  // 10 rows
  EXPECT_EQ(scroll.FirstLine(), 15u) << "a new size moves nothing by itself";
  EXPECT_TRUE(scroll.KeepInText());
  EXPECT_EQ(scroll.FirstLine(), 10u);
  EXPECT_EQ(scroll.Left(), 108);
  EXPECT_FALSE(scroll.KeepInText());
}

TEST_F(LogScrollTest, BringingAPlaceIntoViewMovesTheViewAsLittleAsShowsIt) {
  // 20 lines, 5 rows; x in the text, kept between the margins (4 on each side).
  struct Case {
    View from;
    std::size_t line;
    int x;
    View to;
  };
  const Case cases[] = {
      {{5, 0}, 7, 10, {5, 0}},       // in view
      {{5, 0}, 2, 10, {2, 0}},       // above: the top row
      {{5, 0}, 12, 10, {8, 0}},      // below: the bottom row
      {{5, 0}, 10, 10, {6, 0}},      // just below
      {{5, 0}, 9, 10, {5, 0}},       // the bottom row
      {{5, 0}, 19, 0, {15, 0}},      // the last line
      {{5, 0}, 7, 92, {5, 0}},       // at the right margin
      {{5, 0}, 7, 95, {5, 3}},       // in the right margin
      {{5, 0}, 7, 150, {5, 58}},     // right of it
      {{5, 58}, 7, 10, {5, 10}},     // left of the view
      {{5, 58}, 7, 0, {5, 0}},       // the line's start
      {{5, 100}, 7, 100, {5, 100}},  // at the left margin
  };
  for (const Case& test : cases) {
    LogLines lines;
    Fill(lines, 20, 300);
    LogScroll scroll(lines);
    scroll.SetMetrics(kMetrics);
    scroll.SetClientSize(kClientWidth, kClientHeight);
    scroll.SetView(test.from.first_line, test.from.left);
    scroll.BringIntoView(test.line, test.x);
    EXPECT_EQ(scroll.FirstLine(), test.to.first_line) << test.line << " " << test.x;
    EXPECT_EQ(scroll.Left(), test.to.left) << test.line << " " << test.x;
  }
}

TEST_F(LogScrollTest, TheBarsShowTheLinesAndTheWidthAndWhatIsInView) {
  struct Case {
    std::size_t lines;
    int widest;
    int client_width;
    View view;
    LogScrollBars bars;
  };
  const Case cases[] = {
      {20, 300, kClientWidth, {3, 20}, {19, 5, 3, 307, 100, 20}},
      {1, 30, kClientWidth, {0, 0}, {0, 5, 0, 37, 100, 0}},
      {0, 0, kClientWidth, {0, 0}, {0, 5, 0, 7, 100, 0}},
      {20, 300, 0, {0, 0}, {19, 5, 0, 307, 1, 0}},  // a page of one pixel at least
  };
  for (const Case& test : cases) {
    LogLines lines;
    Fill(lines, test.lines, test.widest);
    LogScroll scroll(lines);
    scroll.SetMetrics(kMetrics);
    scroll.SetClientSize(test.client_width, kClientHeight);
    scroll.SetView(test.view.first_line, test.view.left);
    const LogScrollBars bars = scroll.Bars();
    EXPECT_EQ(bars.vertical_max, test.bars.vertical_max) << test.lines;
    EXPECT_EQ(bars.vertical_page, test.bars.vertical_page) << test.lines;
    EXPECT_EQ(bars.vertical_position, test.bars.vertical_position) << test.lines;
    EXPECT_EQ(bars.sideways_max, test.bars.sideways_max) << test.lines;
    EXPECT_EQ(bars.sideways_page, test.bars.sideways_page) << test.lines;
    EXPECT_EQ(bars.sideways_position, test.bars.sideways_position) << test.lines;
  }
}

TEST_F(LogScrollTest, TheBarsStepByALineOrACharacterAndByAPage) {
  // From line 10 and 50 pixels of 40 lines, the widest 500: 5 rows; a line across is the font's
  // character width (5), a page across the room between the margins (92).
  struct Case {
    ScrollAxis axis;
    ScrollRequest request;
    long long to;
    View view;
  };
  using enum ScrollRequest;
  const Case cases[] = {
      {ScrollAxis::Vertical, LineBack, 0, {9, 50}},
      {ScrollAxis::Vertical, LineOn, 0, {11, 50}},
      {ScrollAxis::Vertical, PageBack, 0, {5, 50}},
      {ScrollAxis::Vertical, PageOn, 0, {15, 50}},
      {ScrollAxis::Vertical, To, 3, {3, 50}},
      {ScrollAxis::Vertical, To, -7, {0, 50}},
      {ScrollAxis::Vertical, To, 39, {35, 50}},  // the bar's end: the last lines fill the view
      {ScrollAxis::Sideways, LineBack, 0, {10, 45}},
      {ScrollAxis::Sideways, LineOn, 0, {10, 55}},
      {ScrollAxis::Sideways, PageBack, 0, {10, 0}},
      {ScrollAxis::Sideways, PageOn, 0, {10, 142}},
      {ScrollAxis::Sideways, To, 0, {10, 0}},
      {ScrollAxis::Sideways, To, 1'000'000'000'000, {10, 408}},
  };
  for (const Case& test : cases) {
    LogLines lines;
    Fill(lines, 40, 500);
    LogScroll scroll(lines);
    scroll.SetMetrics(kMetrics);
    scroll.SetClientSize(kClientWidth, kClientHeight);
    scroll.SetView(10, 50);
    EXPECT_TRUE(scroll.Scroll(test.axis, test.request, test.to));
    EXPECT_EQ(scroll.FirstLine(), test.view.first_line) << static_cast<int>(test.request);
    EXPECT_EQ(scroll.Left(), test.view.left) << static_cast<int>(test.request);
  }
}

TEST_F(LogScrollTest, AStepThatLeavesTheViewWhereItIsSaysSo) {
  LogScroll& scroll = Over(40, 500, {0, 0});
  EXPECT_FALSE(scroll.Scroll(ScrollAxis::Vertical, ScrollRequest::LineBack));
  EXPECT_FALSE(scroll.Scroll(ScrollAxis::Sideways, ScrollRequest::PageBack));
  EXPECT_FALSE(scroll.Scroll(ScrollAxis::Vertical, ScrollRequest::To, 0));
  EXPECT_TRUE(scroll.Scroll(ScrollAxis::Vertical, ScrollRequest::LineOn));
}

TEST_F(LogScrollTest, TheWheelScrollsByNotchesAndKeepsWhatIsLeftOfOne) {
  // From line 20 of 40 (5 rows): a turn towards the user (negative) shows later lines.
  struct Turn {
    int delta;
    unsigned lines_per_notch;
    std::size_t first_line;
  };
  constexpr unsigned kPage = LogScroll::kWheelScrollsPage;
  const Turn turns[] = {
      {-120, 3, 23},    {60, 3, 23},  {60, 3, 20},    {-40, 3, 20},
      {-40, 3, 20},     {-40, 3, 23}, {-240, 1, 25},  {-120, kPage, 30},
      {240, kPage, 20}, {1200, 3, 0}, {-1200, 3, 30},
  };
  LogScroll& scroll = Over(40, 10, {20, 0});
  for (const Turn& turn : turns) {
    scroll.Wheel(turn.delta, turn.lines_per_notch);
    EXPECT_EQ(scroll.FirstLine(), turn.first_line) << turn.delta << " " << turn.lines_per_notch;
  }
}

TEST_F(LogScrollTest, UpDownAndThePageKeysMoveTheCaretAndAPageMovesTheView) {
  struct Case {
    std::size_t first_line;
    std::size_t caret;
    LineStep step;
    std::size_t line;
    std::size_t first_line_after;
  };
  using enum LineStep;
  const Case cases[] = {
      {10, 12, Up, 11, 10},       {10, 12, Down, 13, 10},     {10, 12, PageUp, 7, 5},
      {10, 12, PageDown, 17, 15}, {0, 0, Up, 0, 0},           {35, 39, Down, 39, 35},
      {10, 2, PageUp, 0, 5},      {35, 38, PageDown, 39, 35}, {3, 4, PageUp, 0, 0},
      {30, 37, PageDown, 39, 35},
  };
  for (const Case& test : cases) {
    LogLines lines;
    Fill(lines, 40, 10);
    LogScroll scroll(lines);
    scroll.SetMetrics(kMetrics);
    scroll.SetClientSize(kClientWidth, kClientHeight);
    scroll.SetView(test.first_line, 0);
    EXPECT_EQ(scroll.StepLines(test.caret, test.step), test.line)
        << test.caret << " " << static_cast<int>(test.step);
    EXPECT_EQ(scroll.FirstLine(), test.first_line_after)
        << test.caret << " " << static_cast<int>(test.step);
  }
}

TEST_F(LogScrollTest, APointLandsOnTheNearestLineAndInTheTextScrolledSideways) {
  // From line 5 and 30 pixels of 20 lines: rows begin at y 1, 11, 21, ...; x 4 is the text's
  // left edge in view.
  struct Case {
    int x;
    int y;
    std::size_t line;
    int text_x;
  };
  const Case cases[] = {
      {4, 1, 5, 30}, {4, 10, 5, 30}, {4, 11, 6, 30},  {0, 49, 9, 26},    {50, 51, 10, 76},
      {4, 0, 4, 30}, {4, -9, 4, 30}, {4, -10, 3, 30}, {4, 1000, 19, 30}, {-20, -1000, 0, 6},
  };
  LogScroll& scroll = Over(20, 300, {5, 30});
  for (const Case& test : cases) {
    const std::optional<LogScroll::TextPoint> point = scroll.PointAt(test.x, test.y);
    ASSERT_TRUE(point) << test.x << "," << test.y;
    EXPECT_EQ(point->line, test.line) << test.x << "," << test.y;
    EXPECT_EQ(point->x, test.text_x) << test.x << "," << test.y;
  }
}

TEST_F(LogScrollTest, APointLandsNowhereInAnEmptyLog) {
  LogScroll& scroll = Over(0, 0);
  EXPECT_FALSE(scroll.PointAt(10, 10));
}

TEST_F(LogScrollTest, TheCaretIsDrawnOnItsRowOrJustOutsideTheView) {
  struct Case {
    std::size_t line;
    int x;
    LogScroll::ClientPoint at;
  };
  const Case cases[] = {
      {5, 40, {14, 1}},   {7, 30, {4, 21}},   {9, 0, {-26, 41}},
      {4, 0, {-26, -9}},  {2, 0, {-26, -9}},                       // above the view: one row above
      {10, 0, {-26, 51}}, {11, 0, {-26, 61}}, {19, 0, {-26, 61}},  // below: past a part-shown row
  };
  LogScroll& scroll = Over(20, 300, {5, 30});
  for (const Case& test : cases) {
    const LogScroll::ClientPoint at = scroll.CaretAt(test.line, test.x);
    EXPECT_EQ(at.x, test.at.x) << test.line;
    EXPECT_EQ(at.y, test.at.y) << test.line;
  }
}

TEST_F(LogScrollTest, DroppedLinesLeaveTheViewOnTheLinesItShowed) {
  LogScroll& scroll = Over(40, 10, {30, 0});
  lines_.DropOldest(5);
  scroll.LinesDropped(5);
  EXPECT_EQ(scroll.FirstLine(), 25u);
  lines_.DropOldest(27);  // 8 lines left, the ones the view showed among them
  scroll.LinesDropped(27);
  EXPECT_EQ(scroll.FirstLine(), 0u);
  scroll.SetView(3, 0);
  lines_.DropOldest(2);  // 6 left: the last 5 fill the view
  scroll.LinesDropped(2);
  EXPECT_EQ(scroll.FirstLine(), 1u);
}

TEST(NearestBoundary, AClickGoesBeforeACharacterOnItsLeftHalfAndAfterItOnItsRight) {
  // The characters' right edges; a character's middle, rounded up, is already its right half.
  struct Case {
    std::vector<int> ends;
    int x;
    std::size_t column;
  };
  const Case cases[] = {
      {{10, 20, 30}, 0, 0},  {{10, 20, 30}, 4, 0},  {{10, 20, 30}, 5, 1},  {{10, 20, 30}, 14, 1},
      {{10, 20, 30}, 15, 2}, {{10, 20, 30}, 25, 3}, {{10, 20, 30}, 99, 3}, {{3}, 1, 0},
      {{3}, 2, 1},           {{3, 4}, 3, 1},        {{3, 4}, 4, 2},        {{}, 50, 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(NearestBoundary(test.ends, test.x), test.column) << test.x;
  }
}

}  // namespace
}  // namespace updater::form
