// Names that are not UTF-8 on Linux: read as Windows-1251, the code page of the game's Russian
// clients.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "update/display_name.h"

namespace updater {
namespace {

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
