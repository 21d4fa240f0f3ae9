// Names that are not UTF-8 on Linux: read as Windows-1251, the code page of the game's Russian
// clients.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "update/display_name.h"

namespace updater {
namespace {

// Names in UTF-8, the system's own, stay as they are, but for the marks that would break a line
// or turn text around (one name could then display as another).
TEST(DisplayName, OnLinuxKeepsUtf8AndHidesMarksThatBreakOrTurnALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xD0\x9F\xD1\x80\xD0\xB8.txt", "При.txt"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},  // U+2028, U+2029: text views break lines there too
      {"evil\xE2\x80\xAEtxt.exe", "evil\xEF\xBF\xBDtxt.exe"},  // U+202E
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                                       // U+2066, U+2069
      {"\xE2\x80\x8Fx\xD8\x9C", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // U+200F, U+061C
      {"c1\xC2\x85\xC2\x9B", "c1\xEF\xBF\xBD\xEF\xBF\xBD"},    // C1 controls
      // Neighbours of the hidden ranges stay.
      {"\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF", "\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF"},
      {"\xF0\x9F\x8E\xAE.png", "\xF0\x9F\x8E\xAE.png"},  // four-byte UTF-8 stays whole
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DisplayName(name), shown);
  }
}

TEST(DisplayName, OnLinuxReadsBytesThatAreNotUtf8AsWindows1251) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xCF\xF0\xE8.txt", "При.txt"},
      {"\xA8\xB8\x98", "Ёё\xEF\xBF\xBD"},  // 0x98 is unassigned in Windows-1251
      {"\xC0\x80", "А\xD0\x82"},           // overlong UTF-8 is not UTF-8
      {"caf\xE9.txt", "cafй.txt"},
      {"\xCF\n", "П\xEF\xBF\xBD"},  // and hides what would break a line
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DisplayName(name), shown);
  }
}

}  // namespace
}  // namespace updater
