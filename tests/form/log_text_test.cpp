// The log's text without a toolkit: the lines it keeps (the widest, the text between two places),
// the caret's steps by character and word, the selection as an edit control counts it, and the
// text it copies.
#include "app/form/log_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/form/log_lines.h"

namespace updater::form {

// Found by the tests' messages (argument-dependent lookup), so beside LogPosition's namespace.
std::ostream& operator<<(std::ostream& out, LogPosition position) {
  return out << position.line << ":" << position.column;
}

namespace {

using WideLines = std::vector<std::wstring>;

std::wstring Joined(const WideLines& lines) {
  std::wstring text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? L"\r\n" : L"") + lines[i];
  return text;
}

LogText TextOf(const WideLines& lines) {
  LogText text;
  for (const std::wstring& line : lines) text.Append(line, static_cast<int>(line.size()));
  return text;
}

TEST(LogLines, WidestAndTextFollowAppendsAndDrops) {
  // Each step appends lines of the given widths or drops the oldest; the widest kept line's
  // width and the text's length follow.
  struct Step {
    std::vector<int> appended;
    std::size_t dropped;
    int widest;
    std::size_t count;
  };
  const Step steps[] = {
      {{}, 0, 0, 0},           {{5, 9, 3}, 0, 9, 3}, {{}, 1, 9, 2}, {{}, 1, 3, 1},
      {{7, 7, 2}, 0, 7, 4},    {{}, 2, 7, 2},        {{}, 1, 2, 1}, {{}, 5, 0, 0},
      {{4, 1, 6, 2}, 0, 6, 4}, {{}, 3, 2, 1},
  };
  LogLines lines;
  int number = 0;
  WideLines expected;
  for (const Step& step : steps) {
    for (const int width : step.appended) {
      const std::wstring line = L"line " + std::to_wstring(number++);
      lines.Append(line, width);
      expected.push_back(line);
    }
    lines.DropOldest(step.dropped);
    expected.erase(expected.begin(),
                   expected.begin() + static_cast<long>(std::min(step.dropped, expected.size())));
    SCOPED_TRACE("after line " + std::to_string(number) + ", " + std::to_string(step.dropped) +
                 " dropped");
    EXPECT_EQ(lines.WidestWidth(), step.widest);
    EXPECT_EQ(lines.Count(), step.count);
    EXPECT_EQ(lines.Text(), Joined(expected));
    EXPECT_EQ(lines.TextLength(), Joined(expected).size());
  }
}

TEST(LogLines, TextBetweenTwoPlacesInEitherOrder) {
  LogLines lines;
  for (const wchar_t* line : {L"first line", L"", L"third", L"last"}) lines.Append(line, 1);
  const struct {
    LogPosition from, to;
    const wchar_t* text;
  } cases[] = {
      {{0, 0}, {0, 5}, L"first"},
      {{0, 6}, {2, 3}, L"line\r\n\r\nthi"},
      {{2, 3}, {0, 6}, L"line\r\n\r\nthi"},  // the other way round
      {{1, 0}, {1, 0}, L""},
      {{0, 10}, {1, 0}, L"\r\n"},
      {{3, 2}, {9, 9}, L"st"},  // beyond the end: to the end
      {{0, 99}, {1, 0}, L"\r\n"},
      {{0, 0}, {3, 4}, L"first line\r\n\r\nthird\r\nlast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.line << ":" << c.from.column << " to " << c.to.line
                                    << ":" << c.to.column);
    EXPECT_EQ(lines.TextBetween(c.from, c.to), c.text);
  }
  EXPECT_EQ(lines.End(), (LogPosition{3, 4}));
  EXPECT_EQ(LogLines().TextBetween({0, 0}, {5, 5}), L"");
}

// A pair of surrogates written as its two UTF-16 units, as the Windows log holds it (wchar_t is
// wider on Linux, where a character beyond the BMP would be one unit).
const WideLines kLines = {
    L"Begin checking...",                // 17 units
    L"Receive maps\\one.map 12 bytes.",  // 30
    L"\u0416\xD83D\xDE00 \u0436",        // 5: a letter, a pair, a blank, a letter
    L"",
    L"last",
};

TEST(LogText, CaretSteps) {
  const LogText text = TextOf(kLines);
  const struct {
    LogPosition from;
    CaretStep step;
    LogPosition to;
  } cases[] = {
      {{0, 0}, CaretStep::CharLeft, {0, 0}},  // the start stays
      {{0, 3}, CaretStep::CharLeft, {0, 2}},
      {{1, 0}, CaretStep::CharLeft, {0, 17}},   // over a line's start
      {{0, 17}, CaretStep::CharRight, {1, 0}},  // over a line's end
      {{2, 1}, CaretStep::CharRight, {2, 3}},   // a pair is one step
      {{2, 3}, CaretStep::CharLeft, {2, 1}},
      {{3, 0}, CaretStep::CharLeft, {2, 5}},
      {{3, 0}, CaretStep::CharRight, {4, 0}},  // over an empty line
      {{4, 4}, CaretStep::CharRight, {4, 4}},  // the end stays
      {{9, 9}, CaretStep::CharLeft, {4, 3}},   // beyond the text: from its end
      {{1, 0}, CaretStep::WordRight, {1, 8}},  // past the word and its blank
      {{1, 8}, CaretStep::WordRight, {1, 21}},
      {{1, 26}, CaretStep::WordRight, {1, 30}},
      {{1, 30}, CaretStep::WordRight, {2, 0}},  // at a line's end: the next line
      {{1, 24}, CaretStep::WordLeft, {1, 21}},  // back over the blank, then the word
      {{1, 21}, CaretStep::WordLeft, {1, 8}},
      {{1, 3}, CaretStep::WordLeft, {1, 0}},
      {{1, 0}, CaretStep::WordLeft, {0, 17}},  // at a line's start: the line before
      {{2, 4}, CaretStep::WordLeft, {2, 0}},   // a pair is part of its word
      {{2, 0}, CaretStep::WordRight, {2, 4}},
      {{2, 2}, CaretStep::LineStart, {2, 0}},
      {{2, 2}, CaretStep::LineEnd, {2, 5}},
      {{3, 0}, CaretStep::LineEnd, {3, 0}},
      {{2, 2}, CaretStep::TextStart, {0, 0}},
      {{2, 2}, CaretStep::TextEnd, {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " step " << static_cast<int>(c.step));
    EXPECT_EQ(text.Stepped(c.from, c.step), c.to);
  }
  EXPECT_EQ(LogText().Stepped({0, 0}, CaretStep::CharRight), (LogPosition{}));
  EXPECT_EQ(LogText().Stepped({3, 3}, CaretStep::TextEnd), (LogPosition{}));
}

TEST(LogText, PlacesAreNeverInsideAPair) {
  const LogText text = TextOf(kLines);
  EXPECT_EQ(text.OutOfPair(2, 1), 1u);
  EXPECT_EQ(text.OutOfPair(2, 2), 3u);  // between the two halves: after the pair
  EXPECT_EQ(text.OutOfPair(2, 3), 3u);
  EXPECT_EQ(text.OutOfPair(0, 5), 5u);
}

TEST(LogText, MovingTheCaretKeepsOrTakesTheSelection) {
  LogText text = TextOf(kLines);
  EXPECT_EQ(text.Caret(), (LogPosition{4, 0}));  // at the last line's start, as added
  EXPECT_EQ(text.SelectedText(), L"");
  text.MoveCaret({1, 8}, false);
  text.MoveCaret({1, 12}, true);
  EXPECT_EQ(text.SelectedText(), L"maps");
  EXPECT_EQ(text.Anchor(), (LogPosition{1, 8}));
  text.MoveCaret({0, 99}, true);  // moved onto the text: the line's end
  EXPECT_EQ(text.Caret(), (LogPosition{0, 17}));
  EXPECT_EQ(text.SelectedText(), L"\r\nReceive ");
  EXPECT_EQ(text.SelectionStart(), (LogPosition{0, 17}));
  EXPECT_EQ(text.SelectionEnd(), (LogPosition{1, 8}));
  text.MoveCaret({2, 0}, false);
  EXPECT_EQ(text.SelectedText(), L"");
  text.SelectAll();
  EXPECT_EQ(text.SelectedText(), Joined(kLines));
  // A new line takes the caret to its start and the selection away.
  text.Append(L"one more", 8);
  EXPECT_EQ(text.Caret(), (LogPosition{5, 0}));
  EXPECT_EQ(text.Anchor(), text.Caret());
}

TEST(LogText, SelectAndItsOffsetsCountAsAnEditControl) {
  const WideLines lines = {L"ab", L"cd"};  // "ab\r\ncd": 6 units
  const struct {
    std::ptrdiff_t start, end;
    std::size_t from, to;
    const wchar_t* selected;
  } cases[] = {
      {0, -1, 0, 6, L"ab\r\ncd"},                           // -1: to the end
      {1, 5, 1, 5, L"b\r\nc"},    {5, 1, 1, 5, L"b\r\nc"},  // either way round
      {3, 3, 2, 2, L""},                                    // inside the line break: the line's end
      {99, 0, 0, 6, L"ab\r\ncd"}, {6, 6, 6, 6, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ", " << c.end);
    LogText text = TextOf(lines);
    text.Select(c.start, c.end);
    EXPECT_EQ(text.SelectionOffsets(), (std::pair{c.from, c.to}));
    EXPECT_EQ(text.SelectedText(), c.selected);
  }
  // A negative start takes the selection away and leaves the caret where it was.
  LogText text = TextOf(lines);
  text.Select(1, 5);
  text.Select(-1, 0);
  EXPECT_EQ(text.SelectionOffsets(), (std::pair<std::size_t, std::size_t>{5, 5}));
}

TEST(LogText, DroppingLinesKeepsTheCaretOnItsText) {
  const struct {
    LogPosition anchor, caret;
    std::size_t dropped;
    LogPosition anchor_after, caret_after;
  } cases[] = {
      {{2, 1}, {4, 2}, 2, {0, 1}, {2, 2}},
      {{0, 3}, {3, 0}, 2, {0, 0}, {1, 0}},  // the anchor's line went: to the start
      {{1, 1}, {1, 2}, 9, {0, 0}, {0, 0}},  // all of them
      {{1, 1}, {1, 2}, 0, {1, 1}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dropped << " dropped");
    LogText text = TextOf(kLines);
    text.MoveCaret(c.anchor, false);
    text.MoveCaret(c.caret, true);
    text.DropOldest(c.dropped);
    EXPECT_EQ(text.Anchor(), c.anchor_after);
    EXPECT_EQ(text.Caret(), c.caret_after);
    EXPECT_EQ(text.Lines().Count(), kLines.size() - std::min(c.dropped, kLines.size()));
  }
}

TEST(LogText, SetTextSplitsAtCrLfAndMeasuresEachLine) {
  LogText text = TextOf(kLines);
  text.MoveCaret({2, 2}, false);
  text.SetText(L"one\r\ntwo\nstill two\r\n\r\nwide one",
               [](std::wstring_view line) { return static_cast<int>(line.size()) * 3; });
  ASSERT_EQ(text.Lines().Count(), 4u);
  EXPECT_EQ(text.Lines().Line(1), L"two\nstill two");  // a lone LF is text
  EXPECT_EQ(text.Lines().Line(2), L"");
  EXPECT_EQ(text.Lines().WidestWidth(), 13 * 3);
  EXPECT_EQ(text.Caret(), (LogPosition{}));
  text.Remeasure([](std::wstring_view) { return 7; });
  EXPECT_EQ(text.Lines().WidestWidth(), 7);
  EXPECT_EQ(text.Lines().Text(), L"one\r\ntwo\nstill two\r\n\r\nwide one");
  text.SetText(L"", [](std::wstring_view) { return 1; });
  EXPECT_EQ(text.Lines().Count(), 0u);
}

TEST(LogText, CopyTextFillsWhatRoomThereIsAndEndsWithANull) {
  const LogText text = TextOf({L"ab", L"cd"});
  const struct {
    std::size_t room;
    const wchar_t* copied;
  } cases[] = {{1, L""}, {2, L"a"}, {3, L"ab"}, {4, L"ab\r"}, {7, L"ab\r\ncd"}, {50, L"ab\r\ncd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::vector<wchar_t> out(c.room, L'#');
    const std::size_t written = text.CopyText(out);
    EXPECT_EQ(std::wstring(out.data(), written), c.copied);
    EXPECT_EQ(out[written], L'\0');
  }
  EXPECT_EQ(text.CopyText({}), 0u);
}

}  // namespace
}  // namespace updater::form
