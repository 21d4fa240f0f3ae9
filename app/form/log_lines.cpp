/*
 * Stores log lines in a queue and keeps two figures up to date beside it: the length of the joined
 * text and the candidates for the widest line. Append and the dropping methods must change all of
 * them together, while the other methods turn places into text or offsets and clamp them first.
 */
#include "app/form/log_lines.h"

#include <algorithm>
#include <utility>

namespace updater::form {
namespace {

constexpr std::wstring_view kLineBreak = L"\r\n";

}  // namespace

void LogLines::Append(std::wstring line, int width) {
  // A line no wider than the new one can never be the widest again while the new one is kept.
  while (!widest_.empty() && widest_.back().width <= width) widest_.pop_back();
  // Numbered from the first line ever appended, so entries stay right when lines are dropped.
  // Widths 50, 80, 30 leave 80 and 30 here; once the first two lines go, 30 is the widest.
  widest_.push_back({dropped_ + lines_.size(), width});
  text_length_ += line.size() + (lines_.empty() ? 0 : kLineBreak.size());
  lines_.push_back(std::move(line));
}

void LogLines::DropOldest(std::size_t count) {
  count = std::min(count, lines_.size());
  // The last line left has no break counted after it, so the loop below would subtract two units
  // too many.
  if (count == lines_.size()) {
    Clear();
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    text_length_ -= lines_.front().size() + kLineBreak.size();
    lines_.pop_front();
  }
  dropped_ += count;
  while (!widest_.empty() && widest_.front().number < dropped_) widest_.pop_front();
}

void LogLines::Clear() {
  // The numbering goes on after a clear instead of starting again at 0.
  dropped_ += lines_.size();
  lines_.clear();
  widest_.clear();
  text_length_ = 0;
}

std::wstring LogLines::Text() const {
  return TextBetween({}, End());
}

std::wstring LogLines::TextBetween(LogPosition from, LogPosition to) const {
  from = Clamp(from);
  to = Clamp(to);
  if (to < from) std::swap(from, to);
  if (lines_.empty()) return {};
  std::wstring text;
  if (from.line == to.line) {
    text = lines_[from.line].substr(from.column, to.column - from.column);
    return text;
  }
  std::size_t length = lines_[from.line].size() - from.column + to.column;
  for (std::size_t line = from.line + 1; line < to.line; ++line) length += lines_[line].size();
  text.reserve(length + (to.line - from.line) * kLineBreak.size());
  text.append(lines_[from.line], from.column);
  for (std::size_t line = from.line + 1; line < to.line; ++line) {
    text.append(kLineBreak);
    text.append(lines_[line]);
  }
  text.append(kLineBreak);
  text.append(lines_[to.line], 0, to.column);
  return text;
}

LogPosition LogLines::End() const {
  if (lines_.empty()) return {};
  return {lines_.size() - 1, lines_.back().size()};
}

LogPosition LogLines::Clamp(LogPosition position) const {
  if (lines_.empty()) return {};
  if (position.line >= lines_.size()) return End();
  position.column = std::min(position.column, lines_[position.line].size());
  return position;
}

std::size_t LogLines::OffsetOf(LogPosition position) const {
  position = Clamp(position);
  std::size_t offset = position.column;
  for (std::size_t line = 0; line < position.line; ++line) offset += lines_[line].size() + 2;
  return offset;
}

LogPosition LogLines::PositionOf(std::size_t offset) const {
  for (std::size_t line = 0; line < lines_.size(); ++line) {
    // After "ab", offset 3 lies between CR and LF and is clamped to column 2; offset 4 becomes 0
    // on the next line.
    if (offset <= lines_[line].size() + 1) return Clamp({line, offset});
    offset -= lines_[line].size() + 2;
  }
  return End();
}

}  // namespace updater::form
