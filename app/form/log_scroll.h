// What of the log's lines is in view, without a toolkit: the line at the top and the pixels
// scrolled out on the left, how many lines fit, the scroll bars' values, the steps of the bars,
// the wheel and the page keys, where a point of the control lands in the text, and where the
// caret is drawn. The control measures the text, turns its messages into these calls and paints
// what they say. Pixels are the control's client coordinates unless said otherwise; an x "in the
// text" counts from the text's left edge.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "app/form/log_lines.h"

namespace updater::form {

// The sizes the control takes from its font and its dots per inch.
struct LogMetrics {
  int line_height = 13;
  int char_width = 5;  // a step of the horizontal scroll bar's arrows
  int inset_left = 4;  // from the client's edge to the text, as the edit control's margins
  int inset_top = 1;
  int inset_right = 4;
};

// The scroll bars' values, as a bar's range (0 to max), page and position.
struct LogScrollBars {
  int vertical_max = -1;
  unsigned vertical_page = 0;
  int vertical_position = 0;
  int sideways_max = -1;
  unsigned sideways_page = 0;
  int sideways_position = 0;
  bool operator==(const LogScrollBars&) const = default;
};

enum class ScrollAxis { Vertical, Sideways };
// A scroll bar's request: its arrows, the room beside its thumb, or a position (the thumb dragged,
// the bar's start or end).
enum class ScrollRequest { LineBack, LineOn, PageBack, PageOn, To };
// The keys that move the caret across lines.
enum class LineStep { Up, Down, PageUp, PageDown };

// The column boundary of a line nearest to `x` (in the text), given the right edge of each of its
// characters (`ends`, as the system's extent call gives them): before a character while x is on
// its left half.
std::size_t NearestBoundary(std::span<const int> ends, int x);

class LogScroll {
 public:
  // The wheel's movement for one notch, and the lines-per-notch setting that scrolls a page, as
  // the system counts them.
  static constexpr int kWheelNotch = 120;
  static constexpr unsigned kWheelScrollsPage = ~0u;

  // Over `lines`, which outlive it.
  explicit LogScroll(const LogLines& lines) : lines_(lines) {}

  const LogMetrics& Metrics() const { return metrics_; }
  void SetMetrics(const LogMetrics& metrics) { metrics_ = metrics; }
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  // The view stays where it was; KeepInText moves it onto the text.
  void SetClientSize(int width, int height);

  std::size_t FirstLine() const { return first_line_; }
  int Left() const { return left_; }
  // Where the text's left edge is drawn: the margin less what is scrolled out.
  int TextLeft() const { return metrics_.inset_left - left_; }
  // Whole lines in view, at least one.
  int Rows() const;
  // The text's width with the margins.
  int ContentWidth() const;

  // The view to `first_line` and `left`, moved onto the text (the last lines fill the view, no
  // room right of the widest line); true when it moved.
  bool SetView(std::size_t first_line, int left);
  // The view as it is, moved onto the text after the text or the client changed.
  bool KeepInText() { return SetView(first_line_, left_); }
  // The oldest `count` lines went: the view stays on the lines it showed.
  void LinesDropped(std::size_t count);
  // The view moved as little as shows the place at `line` and `x` (in the text), with the
  // margins' room beside it.
  void BringIntoView(std::size_t line, int x);

  LogScrollBars Bars() const;
  // A bar's request: `to` is the position of To (for the bar's end, its range's max); true when
  // the view moved.
  bool Scroll(ScrollAxis axis, ScrollRequest request, long long to = 0);
  // The wheel turned by `delta` (kWheelNotch a notch, parts of a notch kept for the next turn),
  // `lines_per_notch` lines a notch as the system is set; true when the view moved.
  bool Wheel(int delta, unsigned lines_per_notch);
  // The line the caret goes to from `caret_line` by `step`, within the text; a page moves the view
  // with it. The text must not be empty.
  std::size_t StepLines(std::size_t caret_line, LineStep step);

  // Where a point of the client lands: its line (the nearest one, above and below the text) and
  // its x in the text; none while there are no lines.
  struct TextPoint {
    std::size_t line = 0;
    int x = 0;
  };
  std::optional<TextPoint> PointAt(int x, int y) const;
  // Where the caret at `line` and `x` (in the text) is drawn, in the client; out of view it is
  // kept just outside it: one row above, or below past a row the view shows in part.
  struct ClientPoint {
    int x = 0;
    int y = 0;
  };
  ClientPoint CaretAt(std::size_t line, int x) const;

 private:
  const LogLines& lines_;
  LogMetrics metrics_;
  int client_width_ = 0;
  int client_height_ = 0;
  std::size_t first_line_ = 0;  // the line at the top of the view
  int left_ = 0;                // pixels of the text scrolled out on the left
  int wheel_rest_ = 0;          // wheel movement not yet turned into lines
};

}  // namespace updater::form
