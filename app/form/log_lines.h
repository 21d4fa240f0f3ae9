// The lines a log holds, oldest first: appended at the end, dropped from the start, each with its
// width in pixels as the log shows it. Appending and dropping cost the same however many lines
// there are (dropping N costs N), and the widest line's width is known at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace updater::form {

// A place in the text between two UTF-16 code units: the line (0 the oldest kept line) and the
// code units before it on that line.
struct LogPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  auto operator<=>(const LogPosition&) const = default;
};

class LogLines {
 public:
  void Append(std::wstring line, int width);
  // Drops the oldest `count` lines (all when there are fewer).
  void DropOldest(std::size_t count);
  void Clear();

  std::size_t Count() const { return lines_.size(); }
  const std::wstring& Line(std::size_t index) const { return lines_[index]; }
  // The widest kept line's width (0 for none).
  int WidestWidth() const { return widest_.empty() ? 0 : widest_.front().width; }

  // The whole text, lines joined by CR LF, and its length in code units.
  std::wstring Text() const;
  std::size_t TextLength() const { return text_length_; }
  // The text from `from` to `to` (in either order), lines joined by CR LF.
  std::wstring TextBetween(LogPosition from, LogPosition to) const;
  // The last position of the text (the end of the last line).
  LogPosition End() const;
  // `position` moved onto the text: past the last line to the end, past a line's end to it.
  LogPosition Clamp(LogPosition position) const;
  // A place as an offset into the whole text (lines joined by CR LF), and back; an offset past
  // the end, or inside a line break, goes to the end of the text or of the line. As an edit
  // control's EM_SETSEL and EM_GETSEL count; each costs one step a line before the place.
  std::size_t OffsetOf(LogPosition position) const;
  LogPosition PositionOf(std::size_t offset) const;

 private:
  struct Widest {
    std::uint64_t number;  // the line's number counted from the first line ever appended
    int width;
  };
  std::deque<std::wstring> lines_;
  std::uint64_t dropped_ = 0;  // lines dropped so far: the number of lines_.front()
  // The lines that are the widest of all lines from them to the end, oldest first (and so
  // widest first): the front is the widest kept line.
  std::deque<Widest> widest_;
  std::size_t text_length_ = 0;
};

}  // namespace updater::form
