/*
 * Keeps the view as a top line and a left scroll in pixels, and turns requests from bars, wheel
 * and keys into new values for them. Every move ends in SetView, which clamps both to the text and
 * reports whether either changed. The limits come from the line count, the widest line, the
 * metrics and the client size, so KeepInText has to follow a change to any of these. Bars, PointAt
 * and CaretAt only read that state.
 */
#include "app/form/log_scroll.h"

#include <algorithm>
#include <climits>

namespace updater::form {

// With ends 6 and 11 the middles are 3 and 9 (8.5 rounded up): x = 2 gives column 0, x = 3 to 8
// column 1, and x = 9 or more column 2.
std::size_t NearestBoundary(std::span<const int> ends, int x) {
  std::size_t column = 0;
  int left = 0;
  // Past a character once x reaches its middle, rounded up.
  while (column < ends.size() && x >= (left + ends[column]) / 2 + (left + ends[column]) % 2) {
    left = ends[column];
    ++column;
  }
  return column;
}

void LogScroll::SetClientSize(int width, int height) {
  client_width_ = width;
  client_height_ = height;
}

int LogScroll::Rows() const {
  // At least 1 even for a client with no height, so that a page step always moves and SetView
  // keeps a line in view. The line height must not be 0.
  return std::max(1, (client_height_ - metrics_.inset_top) / metrics_.line_height);
}

int LogScroll::ContentWidth() const {
  return metrics_.inset_left + lines_.WidestWidth() + metrics_.inset_right;
}

bool LogScroll::SetView(std::size_t first_line, int left) {
  const std::size_t rows = static_cast<std::size_t>(Rows());
  const std::size_t lines = lines_.Count();
  // With 100 lines and 10 rows the top line is at most 90; when all lines fit it is 0.
  const std::size_t last_first = lines > rows ? lines - rows : 0;
  first_line = std::min(first_line, last_first);
  left = std::clamp(left, 0, std::max(0, ContentWidth() - client_width_));
  if (first_line == first_line_ && left == left_) return false;
  first_line_ = first_line;
  left_ = left;
  return true;
}

void LogScroll::LinesDropped(std::size_t count) {
  first_line_ = first_line_ >= count ? first_line_ - count : 0;
  KeepInText();
}

void LogScroll::BringIntoView(std::size_t line, int x) {
  std::size_t first_line = first_line_;
  const std::size_t rows = static_cast<std::size_t>(Rows());
  if (line < first_line) first_line = line;
  if (line >= first_line + rows) first_line = line - rows + 1;
  // The place's distance from the view's left edge, kept within the text's room.
  const int at = metrics_.inset_left + x;
  int left = left_;
  if (at - left < metrics_.inset_left) left = at - metrics_.inset_left;
  if (at - left > client_width_ - metrics_.inset_right) {
    left = at - (client_width_ - metrics_.inset_right);
  }
  SetView(first_line, left);
}

LogScrollBars LogScroll::Bars() const {
  const int lines = static_cast<int>(std::min<std::size_t>(lines_.Count(), INT_MAX));
  // The largest position a bar reaches is max - page + 1: for 100 lines and 10 rows 99 - 10 + 1 =
  // 90, the same limit as SetView's.
  return {lines > 0 ? lines - 1 : 0,
          static_cast<unsigned>(Rows()),
          static_cast<int>(first_line_),
          ContentWidth() - 1,
          static_cast<unsigned>(std::max(client_width_, 1)),
          left_};
}

bool LogScroll::Scroll(ScrollAxis axis, ScrollRequest request, long long to) {
  const bool vertical = axis == ScrollAxis::Vertical;
  const long long line = vertical ? 1 : metrics_.char_width;
  const long long page =
      vertical ? Rows() : std::max(1, client_width_ - metrics_.inset_left - metrics_.inset_right);
  long long position = vertical ? static_cast<long long>(first_line_) : left_;
  switch (request) {
    case ScrollRequest::LineBack:
      position -= line;
      break;
    case ScrollRequest::LineOn:
      position += line;
      break;
    case ScrollRequest::PageBack:
      position -= page;
      break;
    case ScrollRequest::PageOn:
      position += page;
      break;
    case ScrollRequest::To:
      position = to;
      break;
  }
  // A negative position would become a huge one in the cast to size_t and send the view to the
  // end.
  position = std::max<long long>(position, 0);
  if (vertical) return SetView(static_cast<std::size_t>(position), left_);
  return SetView(first_line_, static_cast<int>(std::min<long long>(position, INT_MAX)));
}

bool LogScroll::Wheel(int delta, unsigned lines_per_notch) {
  const long long per_notch =
      lines_per_notch == kWheelScrollsPage ? Rows() : static_cast<long long>(lines_per_notch);
  wheel_rest_ += delta;
  // The division cuts towards zero, so the rest keeps its sign: three turns of 50 add up to 150,
  // which gives one notch and leaves 30.
  const int notches = wheel_rest_ / kWheelNotch;
  wheel_rest_ -= notches * kWheelNotch;
  const long long first = static_cast<long long>(first_line_) - notches * per_notch;
  return SetView(static_cast<std::size_t>(std::max<long long>(first, 0)), left_);
}

std::size_t LogScroll::StepLines(std::size_t caret_line, LineStep step) {
  const long long rows = Rows();
  const long long by = step == LineStep::Up       ? -1
                       : step == LineStep::Down   ? 1
                       : step == LineStep::PageUp ? -rows
                                                  : rows;
  const auto line = static_cast<std::size_t>(std::clamp<long long>(
      static_cast<long long>(caret_line) + by, 0, static_cast<long long>(lines_.Count()) - 1));
  if (step == LineStep::PageUp || step == LineStep::PageDown) {
    // The view moves by the same page as the caret, but each is clamped on its own, so near the
    // ends the caret can go on while the view stays.
    const long long first = static_cast<long long>(first_line_) + by;
    SetView(static_cast<std::size_t>(std::max<long long>(first, 0)), left_);
  }
  return line;
}

std::optional<LogScroll::TextPoint> LogScroll::PointAt(int x, int y) const {
  const std::size_t lines = lines_.Count();
  if (lines == 0) return std::nullopt;
  const int height = metrics_.line_height;
  // With a line height of 13, offsets -1 to -13 give row -1 and -14 gives row -2; plain division
  // would put -1 to -12 on row 0.
  const int row_offset = y - metrics_.inset_top;
  // Rows above the text count down from -1, so that a point just above the view is on the line
  // before it.
  const long long row =
      row_offset >= 0 ? row_offset / height : -((-row_offset + height - 1) / height);
  const long long line = std::clamp<long long>(static_cast<long long>(first_line_) + row, 0,
                                               static_cast<long long>(lines) - 1);
  return TextPoint{static_cast<std::size_t>(line), x - metrics_.inset_left + left_};
}

LogScroll::ClientPoint LogScroll::CaretAt(std::size_t line, int x) const {
  // The row is clamped before it is multiplied, so a caret very many lines away still gets a y
  // that fits an int.
  const long long row = static_cast<long long>(line) - static_cast<long long>(first_line_);
  const long long y =
      metrics_.inset_top + std::clamp<long long>(row, -1, Rows() + 1) * metrics_.line_height;
  return {TextLeft() + x, static_cast<int>(y)};
}

}  // namespace updater::form
