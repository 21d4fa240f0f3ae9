#include "update/messages.h"

#include <gtest/gtest.h>

#include "update/display_name.h"
#include "update/protocol.h"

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

TEST(Texts, WindowTitleHasFiveBlanksBeforeTheVersion) {
  EXPECT_EQ(Text(Msg::Title, UiLanguage::English), "Updater     v1.6");
  EXPECT_EQ(Text(Msg::Title, UiLanguage::Russian), "Обновления     v1.6");
  EXPECT_EQ(Text(Msg::NoGreeting, UiLanguage::English), "Server responce fail.");
}

// The words and framing as they travel, spelled out byte by byte.
TEST(Protocol, WordsAndIntegersOnTheWire) {
  EXPECT_EQ(protocol::Line(protocol::kHello), "Hello1\r\n");
  EXPECT_EQ(protocol::Line(protocol::kListRequest), "Give hashes list\r\n");
  EXPECT_EQ(protocol::Line(protocol::kGet), "Get\r\n");
  EXPECT_EQ(protocol::Line(protocol::kBye), "Bye\r\n");
  EXPECT_EQ(protocol::Line(protocol::kGreetings), "Greetings\r\n");
  EXPECT_EQ(protocol::Line(protocol::kListHeader), "Take hashes list\r\n");
  EXPECT_EQ(protocol::Line(protocol::kPlainFile), "Catch\r\n");
  EXPECT_EQ(protocol::Line(protocol::kPackedFile), "Catchpack\r\n");
  EXPECT_EQ(protocol::kDefaultPort, 4040);
  EXPECT_EQ(protocol::Le32(2), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(protocol::Le32(0x80000001u), std::string("\x01\0\0\x80", 4));
  EXPECT_EQ(protocol::DecodeLittleEndian32(protocol::EncodeLittleEndian32(0xDEADBEEFu)),
            0xDEADBEEFu);
}

}  // namespace
}  // namespace updater
