/*
 * Keeps a caret and an anchor over the stored lines, and the text between them is the selection.
 * Calls that change the lines also set or shift both places, except Remeasure, which leaves the
 * text as it was. Stepped only works out a new place; MoveCaret is what puts the caret there and
 * decides whether the anchor follows. Offsets into the whole text are converted by LogLines.
 */
#include "app/form/log_text.h"

#include <algorithm>
#include <cwctype>

namespace updater::form {
namespace {

constexpr std::wstring_view kLineBreak = L"\r\n";

bool IsBlank(wchar_t unit) {
  return std::iswspace(static_cast<std::wint_t>(unit)) != 0;
}

}  // namespace

bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void LogText::Append(std::wstring line, int width) {
  lines_.Append(std::move(line), width);
  caret_ = anchor_ = LogPosition{lines_.Count() - 1, 0};
}

void LogText::DropOldest(std::size_t count) {
  count = std::min(count, lines_.Count());
  if (count == 0) return;
  lines_.DropOldest(count);
  auto moved = [count](LogPosition position) {
    return position.line < count ? LogPosition{}
                                 : LogPosition{position.line - count, position.column};
  };
  caret_ = moved(caret_);
  anchor_ = moved(anchor_);
}

void LogText::SetText(std::wstring_view text, const Measure& width_of) {
  lines_.Clear();
  // Empty text leaves no lines at all, not one empty line; text that ends in CR LF gets an empty
  // last line.
  if (!text.empty()) {
    for (std::size_t end; (end = text.find(kLineBreak)) != std::wstring_view::npos;
         text.remove_prefix(end + kLineBreak.size())) {
      std::wstring line(text.substr(0, end));
      // Measured in its own statement, because the next one moves the string away.
      const int width = width_of(line);
      lines_.Append(std::move(line), width);
    }
    std::wstring line(text);
    const int width = width_of(line);
    lines_.Append(std::move(line), width);
  }
  caret_ = anchor_ = {};
}

void LogText::Remeasure(const Measure& width_of) {
  // Built anew because the record of the widest lines depends on every width. The text is the
  // same, so the caret and the anchor still fit.
  LogLines measured;
  for (std::size_t line = 0; line < lines_.Count(); ++line) {
    measured.Append(lines_.Line(line), width_of(lines_.Line(line)));
  }
  lines_ = std::move(measured);
}

void LogText::MoveCaret(LogPosition to, bool extend) {
  caret_ = lines_.Clamp(to);
  if (!extend) anchor_ = caret_;
}

LogPosition LogText::Stepped(LogPosition from, CaretStep step) const {
  // The steps below index the caret's line, so there must be at least one.
  if (lines_.Count() == 0) return {};
  from = lines_.Clamp(from);
  switch (step) {
    case CaretStep::CharLeft:
      return CharLeft(from);
    case CaretStep::CharRight:
      return CharRight(from);
    case CaretStep::WordLeft:
      return WordLeft(from);
    case CaretStep::WordRight:
      return WordRight(from);
    case CaretStep::LineStart:
      return {from.line, 0};
    case CaretStep::LineEnd:
      return {from.line, lines_.Line(from.line).size()};
    case CaretStep::TextStart:
      return {};
    case CaretStep::TextEnd:
      return lines_.End();
  }
  return from;
}

void LogText::SelectAll() {
  anchor_ = {};
  caret_ = lines_.End();
}

void LogText::Select(std::ptrdiff_t start, std::ptrdiff_t end) {
  if (start < 0) {
    // The selection closes at the caret, which does not move; `end` is not looked at.
    anchor_ = caret_;
    return;
  }
  anchor_ = lines_.PositionOf(static_cast<std::size_t>(start));
  // The caret takes the `end` side, so a `start` after `end` gives a selection with the caret
  // before the anchor.
  caret_ = end < 0 ? lines_.End() : lines_.PositionOf(static_cast<std::size_t>(end));
}

std::pair<std::size_t, std::size_t> LogText::SelectionOffsets() const {
  return {lines_.OffsetOf(SelectionStart()), lines_.OffsetOf(SelectionEnd())};
}

std::wstring LogText::SelectedText() const {
  return lines_.TextBetween(anchor_, caret_);
}

std::size_t LogText::CopyText(std::span<wchar_t> out) const {
  if (out.empty()) return 0;
  // One unit is kept for the null: a buffer of 4 takes "abc" from "abcdef". The cut can fall
  // anywhere, even between CR and LF.
  const std::size_t room = out.size() - 1;
  std::size_t written = 0;
  auto put = [&](std::wstring_view part) {
    const std::size_t taken = std::min(part.size(), room - written);
    std::copy_n(part.data(), taken, out.data() + written);
    written += taken;
  };
  for (std::size_t line = 0; line < lines_.Count() && written < room; ++line) {
    if (line > 0) put(kLineBreak);
    put(lines_.Line(line));
  }
  out[written] = L'\0';
  return written;
}

std::size_t LogText::OutOfPair(std::size_t line, std::size_t column) const {
  if (line >= lines_.Count()) return column;
  const std::wstring& text = lines_.Line(line);
  // With a pair in columns 2 and 3, column 3 becomes 4. A column past the line's end comes back
  // unchanged.
  if (column < text.size() && IsLowSurrogate(text[column])) ++column;
  return column;
}

LogPosition LogText::CharLeft(LogPosition from) const {
  if (from.column > 0) {
    const std::wstring& text = lines_.Line(from.line);
    --from.column;
    // Landing on a low surrogate means the place is inside a pair, so one more unit is passed.
    if (from.column > 0 && IsLowSurrogate(text[from.column])) --from.column;
    return from;
  }
  if (from.line == 0) return from;
  return {from.line - 1, lines_.Line(from.line - 1).size()};
}

LogPosition LogText::CharRight(LogPosition from) const {
  const std::wstring& text = lines_.Line(from.line);
  if (from.column < text.size()) {
    ++from.column;
    if (from.column < text.size() && IsLowSurrogate(text[from.column])) ++from.column;
    return from;
  }
  if (from.line + 1 >= lines_.Count()) return from;
  return {from.line + 1, 0};
}

// Passes the blanks before the place, then the word before them: in "one two", column 7 goes to 4
// and then to 0. From column 0 it goes no farther than the previous line's end.
LogPosition LogText::WordLeft(LogPosition from) const {
  if (from.column == 0) return CharLeft(from);
  const std::wstring& text = lines_.Line(from.line);
  while (from.column > 0 && IsBlank(text[from.column - 1])) --from.column;
  while (from.column > 0 && !IsBlank(text[from.column - 1])) --from.column;
  return from;
}

LogPosition LogText::WordRight(LogPosition from) const {
  const std::wstring& text = lines_.Line(from.line);
  // At a line's end the step stops at the next line's start, even if blanks follow there.
  if (from.column == text.size()) return CharRight(from);
  while (from.column < text.size() && !IsBlank(text[from.column])) ++from.column;
  while (from.column < text.size() && IsBlank(text[from.column])) ++from.column;
  return from;
}

}  // namespace updater::form
