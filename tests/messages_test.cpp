#include "update/messages.h"
#include "update/display_name.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(DisplayName, KeepsUtf8ReadsOtherBytesAsWindows1251) {
  const std::pair<std::string, std::string> cases[] = {
      {"data\\maps/town.map", "data\\maps/town.map"},
      {"\xD0\x9F\xD1\x80\xD0\xB8.txt", "При.txt"},  // valid UTF-8 stays as it is
      {"\xCF\xF0\xE8.txt", "При.txt"},              // Windows-1251
      {"\xA8\xB8\x98", "Ёё\xEF\xBF\xBD"},           // 0x98 is unassigned in Windows-1251
      {"a\nb\rc",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},                      // never breaks a log line
      {"\xC0\x80", "А\xD0\x82"},  // overlong UTF-8 is not UTF-8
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

TEST(Texts, WindowTitleHasFiveBlanksBeforeTheVersion) {
  EXPECT_EQ(Text(Msg::Title, UiLanguage::English), "Updater     v1.6");
  EXPECT_EQ(Text(Msg::Title, UiLanguage::Russian), "Обновления     v1.6");
  EXPECT_EQ(Text(Msg::NoGreeting, UiLanguage::English), "Server responce fail.");
}

}  // namespace
}  // namespace updater
