// UTF-8 as names and log lines use it: what is well-formed, and each character read back with its
// length.
#include "codecs/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater::codecs {
namespace {

TEST(Utf8Test, TellsWellFormedUtf8FromEverythingElse) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII", "data/map.pak", true},
      {"two bytes", "\xD0\x9A", true},
      {"three bytes", "\xE6\x97\xA5", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"Windows-1251 bytes", "caf\xE9", false},
      {"a continuation alone", "\x80", false},
      {"cut short", "a\xD0", false},
      {"cut short by one of three", "\xE6\x97", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong of three bytes", "\xE0\x80\xAF", false},
      {"overlong of four bytes", "\xF0\x80\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead that never starts one", "\xF8\x88\x80\x80\x80", false},
      {"a continuation expected, ASCII found",
       "\xD0"
       "a",
       false},
  };
  for (const auto& text : cases) EXPECT_EQ(IsValidUtf8(text.text), text.valid) << text.what;
}

TEST(Utf8Test, DecodesEachCharacterWithItsLengthAndEncodesItBack) {
  const std::string text = "a\xD0\x9A\xE6\x97\xA5\xF0\x9F\x98\x80";
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {U'a', 1}, {0x41A, 2}, {0x65E5, 3}, {0x1F600, 4}};
  std::vector<std::pair<char32_t, std::size_t>> decoded;
  std::string encoded;
  std::size_t length = 1;
  for (std::size_t at = 0; at < text.size(); at += length) {
    const char32_t c = DecodeUtf8At(text, at, length);
    decoded.emplace_back(c, length);
    AppendUtf8(encoded, c);
  }
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(encoded, text);
}

}  // namespace
}  // namespace updater::codecs
