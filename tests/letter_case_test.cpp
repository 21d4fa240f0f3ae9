// Letter case as Wine compares file names. Every unit of the table is compared with Wine's own by
// the letter-case differential test (tests/letter_case_differential); these are the letters the
// game's names use, by hand.
#include "codecs/letter_case.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace updater {
namespace {

using codecs::LetterCaseKey;
using codecs::UpperCaseAsWindows;

TEST(LetterCase, UpperCaseOfLatinAndCyrillicAsWindowsHasIt) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'a', u'A'}, {u'z', u'Z'},   {u'A', u'A'},           {u'0', u'0'},           {u'\\', u'\\'},
      {u'é', u'É'}, {u'þ', u'Þ'},   {u'ÿ', u'Ÿ'},           {u'÷', u'÷'},           {u'µ', u'µ'},
      {u'ß', u'ß'}, {u'ı', u'ı'},   {u'ſ', u'ſ'},           {u'ā', u'Ā'},           {u'ž', u'Ž'},
      {u'а', u'А'}, {u'я', u'Я'},   {u'ё', u'Ё'},           {u'ѐ', u'Ѐ'},           {u'џ', u'Џ'},
      {u'ѡ', u'Ѡ'}, {u'ґ', u'Ґ'},   {u'ӏ', u'Ӏ'},           {u'Ж', u'Ж'},           {u'α', u'Α'},
      {u'ς', u'ς'}, {u'ａ', u'Ａ'}, {u'\xD800', u'\xD800'}, {u'\xFFFF', u'\xFFFF'},
  };
  for (const auto& [lower, upper] : cases) {
    SCOPED_TRACE(static_cast<unsigned>(lower));
    EXPECT_EQ(static_cast<unsigned>(UpperCaseAsWindows(lower)), static_cast<unsigned>(upper));
  }
}

TEST(LetterCase, KeysOfUtf8NamesFoldEveryLetterOthersOnlyAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data\\Maps\\town.map", "DATA\\MAPS\\TOWN.MAP"},
      {"карта/Город.map", "КАРТА/ГОРОД.MAP"},
      {"ёлка", "ЁЛКА"},
      {"café", "CAFÉ"},
      {"straße", "STRAßE"},
      {"\xF0\x9F\x8E\xAE.png", "\xF0\x9F\x8E\xAE.PNG"},          // beyond U+FFFF: no case
      {"\xEA\xE0\xF0\xF2\xE0.txt", "\xEA\xE0\xF0\xF2\xE0.TXT"},  // Windows-1251: ASCII alone
      {"caf\xE9.txt", "CAF\xE9.TXT"},
      {"\xC0\x80z", "\xC0\x80Z"},  // overlong: not UTF-8
      {"", ""},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LetterCaseKey(name), key);
  }
}

}  // namespace
}  // namespace updater
