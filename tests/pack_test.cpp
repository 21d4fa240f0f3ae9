// The packer: fed in blocks of any size, it makes one zlib stream that the updater unpacks to the
// same bytes.
#include "common/pack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/memory_stream.h"
#include "common/unpack.h"

namespace updater {
namespace {

std::string Unpacked(const std::string& packed) {
  MemoryStream stream(std::as_bytes(std::span(packed.data(), packed.size())));
  if (!UnpackStream(stream)) return "<does not unpack>";
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

TEST(PackTest, BlocksOfAnySizeMakeOneStreamThatUnpacksToTheFile) {
  std::string content;
  for (int i = 0; content.size() < 300'000; ++i)
    content += "entry " + std::to_string(i * 7919 % 1000) + "\n";
  for (const std::size_t block :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65'536}, content.size()}) {
    SCOPED_TRACE(block);
    std::string packed;
    const PackedSink append = [&](std::span<const std::byte> bytes) {
      packed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    Packer packer(9);
    const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      packer.Add(bytes.subspan(at, std::min(block, bytes.size() - at)), append);
    }
    packer.Finish(append);
    EXPECT_LT(packed.size(), content.size() / 4);
    EXPECT_EQ(Unpacked(packed), content);
  }
}

// zlib's own answer for no data at its default level: the 8-byte stream 78 9C 03 00 00 00 00 01.
TEST(PackTest, NoContentIsTheEmptyStream) {
  EXPECT_EQ(PackPayload({}, 6), std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
  EXPECT_EQ(Unpacked(PackPayload({}, 9)), "");
}

TEST(PackTest, ALevelOutsideZlibsRangeIsRefused) {
  EXPECT_THROW(Packer(-2), std::runtime_error);
  EXPECT_THROW(Packer(10), std::runtime_error);
}

}  // namespace
}  // namespace updater
