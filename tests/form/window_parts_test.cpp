// The form's small rules on their own: the port field's text rules and the cut of long lines.
#include <gtest/gtest.h>

#include <string>

#include "app/form/port_rules.h"
#include "app/form/shown_line.h"

namespace updater::test {
namespace {

// The step is added first and the sum clamped after: "70000" down one is 69999 and becomes 65535,
// where clamping first would give 65534. Likewise "-5" up one is -4 and becomes 0, not 1. Text
// that is no number counts as 0, so "port" up one gives "1".
TEST(PortRules, StepsMoveOneFromTheValueReadAndClamp) {
  const struct {
    const char* text;
    int steps;
    const char* after;
  } cases[] = {
      {"4040", 1, "4041"},      {"4040", -1, "4039"},  {"4040", 10, "4041"},  // one step, any size
      {"4040", -10, "4039"},    {"65535", 1, "65535"}, {"0", -1, "0"},
      {"70000", -1, "65535"},   {"-5", 1, "0"},        {"$10", 1, "17"},
      {"port", 1, "1"},         {"", -1, "0"},         {"2147483647", 1, "65535"},
      {"-2147483648", -1, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " by " + std::to_string(c.steps));
    EXPECT_EQ(SteppedPortText(c.text, c.steps), c.after);
  }
}

// No value means the typed text stays, so "$10" is not rewritten as 16. "99999999999" gives "0",
// not "65535": it does not fit a 32-bit int and ends up like "abc", while 65536 can be read and is
// clamped.
TEST(PortRules, LeavingTheFieldKeepsANumberInRangeAsTypedAndSetsTheRestRight) {
  const struct {
    const char* text;
    std::optional<std::string> shown;
  } cases[] = {
      {"4040", std::nullopt},
      {"$10", std::nullopt},
      {" 0x10", std::nullopt},
      {"0", std::nullopt},
      {"65535", std::nullopt},
      {"65536", "65535"},
      {"-1", "0"},
      {"", "0"},
      {"abc", "0"},
      {"99999999999", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PortTextOnLeaving(c.text), c.shown);
  }
}

TEST(PortRules, SettingClampsToTheBounds) {
  EXPECT_EQ(PortText(-1), "0");
  EXPECT_EQ(PortText(0), "0");
  EXPECT_EQ(PortText(4040), "4040");
  EXPECT_EQ(PortText(65535), "65535");
  EXPECT_EQ(PortText(65536), "65535");
}

// The limit counts bytes and is inclusive: exactly kLongestShownLine bytes come back unchanged.
TEST(ShownLine, ShortLinesAreShownWhole) {
  for (const std::string& line :
       {std::string(), std::string("Checking end."), std::string(form::kLongestShownLine, 'a'),
        std::string("Принимаем файл.txt 5 байт.")}) {
    EXPECT_EQ(form::ShownLine(line), line);
  }
}

std::string Repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

bool IsWholeUtf8(std::string_view text) {
  // Every lead byte has its continuation bytes and no continuation byte stands alone.
  std::size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, a byte such as 0xE2 would be negative and pass for ASCII below.
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 0;
    // Checked before the loop reads ahead: "€" is E2 82 AC, length 3, and cut to E2 82 it fails
    // here, as 0 + 3 > 2.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(ShownLine, LongLinesKeepTheirStartAndEndAroundAnEllipsis) {
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"ascii", std::string("Receive ").append(100000, 'x').append(" 1 bytes.")},
      {"two-byte characters",
       std::string("Receive ").append(Repeated("ж", 50000)).append(" 1 bytes.")},
      {"three-byte characters", std::string("R").append(Repeated("€", 20000)).append(" 1 bytes.")},
      {"just over the limit", std::string(form::kLongestShownLine + 1, 'y')},
  };
  const std::string ellipsis = "\u2026";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = form::ShownLine(c.line);
    // No input holds an ellipsis, so the first one found marks the cut.
    const std::size_t mark = shown.find(ellipsis);
    ASSERT_NE(mark, std::string::npos);
    EXPECT_TRUE(IsWholeUtf8(shown));
    // The limit covers the ellipsis too; the lower bound catches a cut that drops far too much.
    EXPECT_LE(shown.size(), form::kLongestShownLine);
    EXPECT_GT(shown.size(), 500u);
    EXPECT_EQ(c.line.substr(0, mark), shown.substr(0, mark));
    const std::string tail = shown.substr(mark + ellipsis.size());
    EXPECT_EQ(c.line.substr(c.line.size() - tail.size()), tail);
  }
  // A cut that would fall inside a character moves to its edge, whatever the offset.
  for (int shift = 0; shift < 3; ++shift) {
    // With three-byte characters, shifts 0 to 2 put a fixed offset at each place in a character:
    // byte 600 is the first, third and second byte in turn.
    const std::string line =
        std::string(static_cast<std::size_t>(shift), 'a') + Repeated("€", 2000);
    EXPECT_TRUE(IsWholeUtf8(form::ShownLine(line))) << shift;
  }
}

}  // namespace
}  // namespace updater::test
