/*
 * Computes CRC-32 through one of several interchangeable kernels. Public calls go through
 * ExtendChecksum to the kernel picked on first use, and ExtendWith turns the checksum into the CRC
 * register and back around it. The tables built here serve the bytewise and slicing kernels, and
 * slicing leaves its last bytes to the bytewise loop.
 */
#include "common/checksum.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "common/checksum_kernels.h"

namespace updater {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

using SliceTables = std::array<ChecksumTableType, kSlices>;

constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    // Byte 128 shifts down to 1 in seven steps, and the eighth turns it into the polynomial
    // itself.
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ kReflectedPolynomial : v >> 1;
    tables[0][i] = v;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t prev = tables[k - 1][i];
      // Appends one zero byte to the entry before, so tables[k][i] is the remainder of byte i
      // followed by k zero bytes.
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFFu];
    }
  }
  return tables;
}

// Built at compile time: the table is complete before any thread can read it.
constexpr SliceTables kTables = MakeSliceTables();

static_assert(kTables[0][0] == 0u && kTables[0][1] == 0x77073096u &&
              kTables[0][128] == 0xEDB88320u && kTables[0][255] == 0x2D02EF8Du);

inline std::uint32_t LoadLittle32(const std::byte* p) {
  std::uint32_t v;
  // memcpy reads from any alignment; the swap below puts the first byte in the low bits on
  // big-endian machines too.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

template <auto Kernel>
std::uint32_t ExtendWith(std::uint32_t checksum, std::span<const std::byte> block) {
  // The checksum equals the inverted CRC register; see the header.
  if (block.empty()) return checksum;
  return ~Kernel(~checksum, block.data(), block.size());
}

// Built on first use: whether a kernel is supported is asked of the processor at run time.
std::span<const ChecksumKernel> Kernels() {
  static const ChecksumKernel kernels[] = {
    {"bytewise", &ExtendWith<checksum_detail::ExtendBytewise>, true},
    {"slicing16", &ExtendWith<checksum_detail::ExtendSlicing16>, true},
#if defined(__x86_64__)
    {"pclmul", &ExtendWith<checksum_detail::ExtendPclmul>, checksum_detail::HasPclmul()},
    {"vpclmul", &ExtendWith<checksum_detail::ExtendVpclmul>, checksum_detail::HasVpclmul()},
#endif
  };
  return kernels;
}

const ChecksumKernel& PickKernel() {
  const ChecksumKernel* best = &Kernels().front();
  for (const auto& kernel : Kernels()) {
    // The last supported entry wins, so a new kernel must be listed by its speed.
    if (kernel.supported) best = &kernel;  // listed slowest first
  }
  return *best;
}

}  // namespace

namespace checksum_detail {

std::uint32_t ExtendBytewise(std::uint32_t crc, const std::byte* data, std::size_t length) {
  const auto& table = kTables[0];
  for (std::size_t i = 0; i < length; ++i) {
    crc = table[(crc ^ std::to_integer<std::uint32_t>(data[i])) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

std::uint32_t ExtendSlicing16(std::uint32_t crc, const std::byte* data, std::size_t length) {
  const auto& t = kTables;
  while (length >= 16) {
    // The register only reaches into the next four bytes, so it is mixed into the first word
    // alone.
    const std::uint32_t a = LoadLittle32(data) ^ crc;
    const std::uint32_t b = LoadLittle32(data + 4);
    const std::uint32_t c = LoadLittle32(data + 8);
    const std::uint32_t d = LoadLittle32(data + 12);
    // Each byte uses the table for the number of bytes after it in the group: the first has 15
    // behind it, the last none.
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    length -= 16;
  }
  return ExtendBytewise(crc, data, length);
}

}  // namespace checksum_detail

const ChecksumTableType& ChecksumTable() {
  return kTables[0];
}

const ChecksumKernel& ActiveChecksumKernel() {
  // The static makes the choice once, even when threads race to the first call.
  static const ChecksumKernel& kernel = PickKernel();
  return kernel;
}

void BuildChecksumTable() {
  (void)ActiveChecksumKernel();
}

std::uint32_t FileChecksum(std::span<const std::byte> block) {
  return ExtendChecksum(0, block);
}

std::uint32_t ExtendChecksum(std::uint32_t checksum, std::span<const std::byte> block) {
  return ActiveChecksumKernel().extend(checksum, block);
}

std::string ChecksumText(std::uint32_t checksum) {
  // Ten digits hold the largest value, 4294967295; to_chars writes no terminator, so the end comes
  // from result.ptr.
  char text[10];
  const auto result = std::to_chars(text, text + sizeof text, checksum);
  return std::string(text, result.ptr);
}

std::span<const ChecksumKernel> ChecksumKernels() {
  return Kernels();
}

}  // namespace updater
