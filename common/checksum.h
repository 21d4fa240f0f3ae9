// The file checksum: the standard CRC-32 (reflected polynomial 0xEDB88320, the CRC of IEEE 802.3
// and zlib), computed with a 256-entry table, and written as unsigned decimal text ("%u") for
// comparison with the server's list. A checksum is the inverted CRC register, so carrying one
// across blocks inverts it back before each block and again after.
//
// FileChecksum runs the fastest kernel this processor has (carry-less multiplication, then
// slicing-by-16, then the byte-table loop); every kernel gives the byte-table loop's result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

using ChecksumTableType = std::array<std::uint32_t, 256>;

// The 256-entry table: entry i is the reflected CRC-32 remainder of the byte value i.
const ChecksumTableType& ChecksumTable();

// Prepares the checksum: picks the kernel for this processor. Called once at start-up so that no
// check pays for the choice; FileChecksum also works before it (the choice is then made on first
// use). Thread-safe and idempotent.
void BuildChecksumTable();

// The checksum of `block`; 0 for an empty block. Every byte counts, whatever the length.
std::uint32_t FileChecksum(std::span<const std::byte> block);

// Carries a checksum across blocks: ExtendChecksum(FileChecksum(a), b) == FileChecksum(a + b).
std::uint32_t ExtendChecksum(std::uint32_t checksum, std::span<const std::byte> block);

// "%u" of the checksum: digits only, no sign, no leading zeros; "0" for zero.
std::string ChecksumText(std::uint32_t checksum);

// One implementation of ExtendChecksum, for tests and benchmarks.
struct ChecksumKernel {
  std::string_view name;
  std::uint32_t (*extend)(std::uint32_t checksum, std::span<const std::byte> block);
  bool supported;  // whether this processor can run it
};

// Every kernel built into the program, the byte-table loop first; unsupported ones included.
std::span<const ChecksumKernel> ChecksumKernels();

// The kernel that FileChecksum uses on this processor.
const ChecksumKernel& ActiveChecksumKernel();

}  // namespace updater
