// The log's text as a reader moves through it, without a toolkit: its lines (app/form/log_lines.h),
// the caret and the other end of the selection (the anchor), the caret's steps by character and
// by word, the selection as an edit control counts it, and the text it copies. Places lie between
// UTF-16 code units, never inside a surrogate pair. What of it is in view is app/form/log_scroll.h;
// the control around them measures, paints and turns keys and the mouse into their calls.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/form/log_lines.h"

namespace updater::form {

// Whether `unit` is the second half of a surrogate pair: a place just before it is inside the pair.
bool IsLowSurrogate(wchar_t unit);

// Where a key sends the caret.
enum class CaretStep {
  CharLeft,   // one character back, over a line's start to the previous line's end
  CharRight,  // one character on, over a line's end to the next line's start
  WordLeft,   // to the start of this word or the one before (words lie between blanks)
  WordRight,  // past this word and the blanks after it
  LineStart,
  LineEnd,
  TextStart,
  TextEnd,
};

class LogText {
 public:
  // A line's width in pixels, as the control shows it.
  using Measure = std::function<int(std::wstring_view)>;

  const LogLines& Lines() const { return lines_; }
  LogPosition Caret() const { return caret_; }
  LogPosition Anchor() const { return anchor_; }
  LogPosition SelectionStart() const { return std::min(caret_, anchor_); }
  LogPosition SelectionEnd() const { return std::max(caret_, anchor_); }

  // Adds a line at the end: the caret goes to its start, nothing selected (as the edit control
  // had it after adding a line).
  void Append(std::wstring line, int width);
  // Drops the oldest `count` lines; the caret and the anchor stay on the text they were on, or go
  // to the start when their line went.
  void DropOldest(std::size_t count);
  // The whole text replaced by `text`, split into lines at CR LF; the caret to the start.
  void SetText(std::wstring_view text, const Measure& width_of);
  // Every line measured again (the font changed).
  void Remeasure(const Measure& width_of);

  // The caret to `to`, moved onto the text; the anchor stays with it unless `extend`.
  void MoveCaret(LogPosition to, bool extend);
  // `from` one step away as `step` says.
  LogPosition Stepped(LogPosition from, CaretStep step) const;
  void SelectAll();
  // As an edit control's EM_SETSEL: offsets into the whole text (lines joined by CR LF); a
  // negative `start` takes the selection away, a negative `end` is the end of the text.
  void Select(std::ptrdiff_t start, std::ptrdiff_t end);
  // As EM_GETSEL: the selection's start and end as offsets into the whole text.
  std::pair<std::size_t, std::size_t> SelectionOffsets() const;
  std::wstring SelectedText() const;
  // As WM_GETTEXT: as much of the whole text as fits in `out` before a terminating null; returns
  // the units written before the null (0, and nothing written, when `out` is empty).
  std::size_t CopyText(std::span<wchar_t> out) const;

  // The place at or just after column `column` of line `line` that is not inside a pair.
  std::size_t OutOfPair(std::size_t line, std::size_t column) const;

 private:
  LogPosition CharLeft(LogPosition from) const;
  LogPosition CharRight(LogPosition from) const;
  LogPosition WordLeft(LogPosition from) const;
  LogPosition WordRight(LogPosition from) const;

  LogLines lines_;
  LogPosition caret_;
  LogPosition anchor_;  // the other end of the selection (the caret's place when none)
};

}  // namespace updater::form
