/*
 * Pins the dialogue's words, default port and integer encoding as literal values, so that changing
 * a constant in a way the other side would not understand fails here.
 */
#include "update/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {
namespace {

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
  // The length 4 keeps the zero bytes in the expected string. The low byte travels first:
  // 0x80000001 becomes 01 00 00 80.
  EXPECT_EQ(protocol::Le32(2), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(protocol::Le32(0x80000001u), std::string("\x01\0\0\x80", 4));
  EXPECT_EQ(protocol::DecodeLittleEndian32(protocol::EncodeLittleEndian32(0xDEADBEEFu)),
            0xDEADBEEFu);
}

}  // namespace
}  // namespace updater
