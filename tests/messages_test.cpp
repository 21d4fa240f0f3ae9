#include "update/messages.h"

#include <gtest/gtest.h>

#include "update/display_name.h"
#include "update/protocol.h"

namespace updater {
namespace {

// How names show on every system; how bytes that are not UTF-8 decode depends on the system
// (system_text_*_test.cpp).
TEST(DisplayName, KeepsUtf8AndHidesWhatWouldBreakOrTurnALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"data\\maps/town.map", "data\\maps/town.map"},
      {"\xD0\x9F\xD1\x80\xD0\xB8.txt", "При.txt"},  // valid UTF-8 stays as it is
      {"a\nb\rc",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},  // never breaks a log line
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},  // U+2028, U+2029: text views break lines there too
      // Marks that turn text around would let one name display as another.
      {"evil\xE2\x80\xAEtxt.exe", "evil\xEF\xBF\xBDtxt.exe"},  // U+202E
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                                       // U+2066, U+2069
      {"\xE2\x80\x8Fx\xD8\x9C", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // U+200F, U+061C
      {"c1\xC2\x85\xC2\x9B", "c1\xEF\xBF\xBD\xEF\xBF\xBD"},    // C1 controls
      {"\x7F", "\xEF\xBF\xBD"},
      // Neighbours of the hidden ranges stay.
      {"\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF", "\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF"},
      {"\xF0\x9F\x8E\xAE.png", "\xF0\x9F\x8E\xAE.png"},  // four-byte UTF-8 stays whole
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
