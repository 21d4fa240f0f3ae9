#include "common/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace updater {
namespace {

std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Every entry against zlib, an independent implementation: for one byte b, zlib's crc32 is
// T[b ^ 0xFF] ^ 0xFF000000, so T[x] is crc32 of the byte x ^ 0xFF with its top byte flipped.
TEST(ChecksumTable, EveryEntryAgreesWithZlib) {
  BuildChecksumTable();
  const auto& table = ChecksumTable();
  for (unsigned x = 0; x < 256; ++x) {
    const auto byte = static_cast<Bytef>(x ^ 0xFF);
    const auto zlib = static_cast<std::uint32_t>(crc32(0, &byte, 1));
    ASSERT_EQ(table[x], zlib ^ 0xFF000000u) << "entry " << x;
  }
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

// The processor's features as the kernel reports them, read independently of the program's own
// detection: a build that failed to pick the carry-less multiplication kernels runs at a fifth of
// their speed without any other sign.
TEST(ChecksumKernels, ProcessorsWithCarryLessMultiplicationUseIt) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags to compare with";
  std::istringstream words(line);
  const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  const std::string active(ActiveChecksumKernel().name);
  const bool pclmul = flags.count("pclmulqdq") && flags.count("sse4_1");
  const bool vpclmul =
      pclmul && flags.count("vpclmulqdq") && flags.count("avx512f") && flags.count("avx512bw");
  if (vpclmul) {
    EXPECT_EQ(active, "vpclmul");
  } else if (pclmul) {
    EXPECT_EQ(active, "pclmul");
  } else {
    EXPECT_EQ(active, "slicing16");
  }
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
