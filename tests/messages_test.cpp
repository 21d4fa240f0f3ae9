#include "update/messages.h"

#include <gtest/gtest.h>

#include "update/display_name.h"

namespace updater {
namespace {

// How names show on every system: ASCII as it is, and nothing that would break a log line. How
// other bytes decode, and the marks that turn text around, depend on the system
// (system_text_*_test.cpp).
TEST(DisplayName, KeepsAsciiAndHidesWhatWouldBreakALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"data\\maps/town.map", "data\\maps/town.map"},
      {"a\nb\rc",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
      {"\x7F\x01", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DisplayName(name), shown);
  }
}

TEST(ComposedLines, SizesAndSecondsInBothLanguages) {
  EXPECT_EQ(ReceivingLine(UiLanguage::English, "a.txt", 12), "Receive a.txt 12 bytes.");
  EXPECT_EQ(ReceivingLine(UiLanguage::English, "a.txt", -1), "Receive a.txt -1 bytes.");
  EXPECT_EQ(ReceivingLine(UiLanguage::Russian, "a.txt", 0), "Принимаем a.txt 0 байт.");
  EXPECT_EQ(DoneForLine(UiLanguage::English, 4294967295u), "Done, for 4294967295 seconds.");
  EXPECT_EQ(DoneForLine(UiLanguage::Russian, 3), "Успешно, за 3 секунд.");
}

// The one line a refused signed release gets, in both languages, as the README gives it.
TEST(Texts, TheRefusalOfAnUnsignedUpdate) {
  EXPECT_EQ(Text(Msg::NotSigned, UiLanguage::English),
            "The update is not signed by the game's publisher.");
  EXPECT_EQ(Text(Msg::NotSigned, UiLanguage::Russian), "Обновление не подписано издателем игры.");
}

TEST(Texts, WindowTitleHasFiveBlanksBeforeTheVersion) {
  EXPECT_EQ(Text(Msg::Title, UiLanguage::English), "Updater     v1.6");
  EXPECT_EQ(Text(Msg::Title, UiLanguage::Russian), "Обновления     v1.6");
  EXPECT_EQ(Text(Msg::NoGreeting, UiLanguage::English), "Server responce fail.");
}

}  // namespace
}  // namespace updater
