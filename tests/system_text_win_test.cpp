// Names on Windows show as the system's code page reads them, the one the file calls use. The
// end-to-end run under Wine checks this with code pages 1251 and 1252 against the files written;
// here, whichever of the two the test runs under.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/windows_api.h"
#include "update/display_name.h"

namespace updater {
namespace {

TEST(DisplayName, OnWindowsReadsNamesThroughTheSystemCodePage) {
  std::vector<std::pair<std::string, std::string>> cases;
  switch (::GetACP()) {
    case 1251:
      cases = {{"\xEA\xE0\xF0\xF2\xE0.txt", "карта.txt"},
               {"caf\xE9.txt", "cafй.txt"},
               {"\xD0\xB4.txt", "Рґ.txt"},  // UTF-8 bytes are code page bytes too
               {"\x98", "\xEF\xBF\xBD"}};   // U+0098, a control character: hidden
      break;
    case 1252:
      cases = {{"\xEA\xE0\xF0\xF2\xE0.txt", "êàðòà.txt"},
               {"caf\xE9.txt", "café.txt"},
               {"\x80\x9F", "€Ÿ"},
               {"\xE2\x80\xAE", "â€®"},    // UTF-8 of U+202E: three code page letters
               {"\x81", "\xEF\xBF\xBD"}};  // U+0081, a control character: hidden
      break;
    default:
      GTEST_SKIP() << "code page " << ::GetACP() << ": the cases are for 1251 and 1252";
  }
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DisplayName(name), shown);
  }
}

}  // namespace
}  // namespace updater
