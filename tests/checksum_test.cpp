#include "common/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace updater {
namespace {

std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(ChecksumTable, MatchesPublishedEntries) {
  BuildChecksumTable();
  const auto& table = ChecksumTable();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

// Known answers of the standard CRC-32; "123456789" is the catalogue check value.
TEST(FileChecksum, KnownAnswersAndText) {
  struct Case {
    std::string input;
    std::uint32_t checksum;
    std::string text;
  };
  const Case cases[] = {
      {"", 0u, "0"},
      {"abc", 0x352441C2u, "891568578"},
      {std::string(1, '\0'), 0xD202EF8Du, "3523407757"},
      {"123456789", 0xCBF43926u, "3421780262"},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u, "1095738169"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes: " + c.input);
    EXPECT_EQ(FileChecksum(AsBytes(c.input)), c.checksum);
    EXPECT_EQ(ChecksumText(FileChecksum(AsBytes(c.input))), c.text);
  }
}

TEST(FileChecksum, EmptyBlockWithNullPointerIsZero) {
  EXPECT_EQ(FileChecksum(std::span<const std::byte>(static_cast<const std::byte*>(nullptr), 0)),
            0u);
}

TEST(ChecksumText, IsPlainUnsignedDecimal) {
  EXPECT_EQ(ChecksumText(0), "0");
  EXPECT_EQ(ChecksumText(7), "7");
  EXPECT_EQ(ChecksumText(4294967295u), "4294967295");
  EXPECT_EQ(ChecksumText(0x80000000u), "2147483648");
}

TEST(ChecksumText, OtherSpellingsOfTheSameNumberDiffer) {
  EXPECT_NE(ChecksumText(0), "00");
  EXPECT_NE(ChecksumText(891568578), " 891568578");
  EXPECT_NE(ChecksumText(891568578), "+891568578");
}

// Every kernel must give the byte-table loop's result (and zlib's, an independent reference) for
// every length and alignment, also when a checksum is carried across split blocks.
TEST(ChecksumKernels, AgreeWithByteLoopAndZlibAtEveryLengthAndOffset) {
  std::mt19937 random(20261215);
  std::vector<std::byte> data(4096 + 64);
  for (auto& b : data) b = static_cast<std::byte>(random());
  const auto& bytewise = ChecksumKernels().front();
  ASSERT_EQ(bytewise.name, "bytewise");

  for (const auto& kernel : ChecksumKernels()) {
    if (!kernel.supported) {
      std::printf("kernel %s not supported here, skipped\n", std::string(kernel.name).c_str());
      continue;
    }
    SCOPED_TRACE(std::string(kernel.name));
    for (std::size_t length = 0; length <= 4096; ++length) {
      const std::size_t offset = random() % 64;
      const std::span<const std::byte> block(data.data() + offset, length);
      const std::uint32_t expected = bytewise.extend(0, block);
      const auto zlib = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(length)));
      ASSERT_EQ(expected, zlib) << "length " << length;
      ASSERT_EQ(kernel.extend(0, block), expected) << "length " << length << " offset " << offset;
      const std::size_t split = length == 0 ? 0 : random() % length;
      ASSERT_EQ(kernel.extend(kernel.extend(0, block.first(split)), block.subspan(split)), expected)
          << "length " << length << " split at " << split;
    }
  }
}

TEST(ChecksumKernels, FastestSupportedKernelIsActive) {
  const ChecksumKernel* best = nullptr;
  for (const auto& kernel : ChecksumKernels()) {
    if (kernel.supported) best = &kernel;
  }
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(ActiveChecksumKernel().name, best->name);
}

TEST(ChecksumKernels, LargeBlockMatchesZlib) {
  std::vector<std::byte> data(3 * 1024 * 1024 + 77);
  std::mt19937 random(7);
  for (auto& b : data) b = static_cast<std::byte>(random());
  const auto zlib = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  EXPECT_EQ(FileChecksum(data), zlib);
}

}  // namespace
}  // namespace updater
