// The brand field: a fixed-size record inside the built program that holds its default update
// server and the studio's release public key. The build fills it from CMake's cache; a studio's
// brand tool (`update-server brand`) rewrites it in place in the shipped program, so a package can
// be made a studio's own without a compiler. The values stay fixed in the program: nothing is read
// from outside it at run time. A field that fails its checks names the fault instead, and the
// program then refuses to start rather than connect anywhere.
//
// Layout (kFieldSize bytes, numbers little-endian), shared with server/brand/brand.py:
//   0   kMagic (16 bytes), so that the tool finds the field in the file
//   16  CRC-32 (zlib's) of bytes 20 to the end
//   20  host length, 1 to kHostCapacity    21  host, NUL-padded to kHostCapacity bytes
//   276 key length, 0 or kKeyLength        277 key (base64), NUL-padded to kKeyLength bytes
//   365 reserved, all zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace updater::brand {

inline constexpr std::size_t kFieldSize = 512;
inline constexpr std::string_view kMagic = "UPDATER-BRAND-01";
inline constexpr std::size_t kChecksumOffset = 16;
inline constexpr std::size_t kHostLengthOffset = 20;
inline constexpr std::size_t kHostOffset = 21;
inline constexpr std::size_t kHostCapacity = 255;
inline constexpr std::size_t kKeyLengthOffset = kHostOffset + kHostCapacity;
inline constexpr std::size_t kKeyOffset = kKeyLengthOffset + 1;
// The studio's release public key as `update-server keygen` prints it: base64 of its P-256 point.
inline constexpr std::size_t kKeyLength = 88;
inline constexpr std::size_t kReservedOffset = kKeyOffset + kKeyLength;

using Field = std::array<unsigned char, kFieldSize>;

// CRC-32 as zlib computes it (reflected 0xEDB88320), usable at compile time.
constexpr std::uint32_t Crc32(std::span<const unsigned char> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

constexpr bool IsBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The field holding HOST and KEY, as the build writes it.
constexpr Field MakeField(std::string_view host, std::string_view key) {
  Field field{};
  for (std::size_t i = 0; i < kMagic.size(); ++i) field[i] = static_cast<unsigned char>(kMagic[i]);
  field[kHostLengthOffset] = static_cast<unsigned char>(host.size());
  for (std::size_t i = 0; i < host.size() && i < kHostCapacity; ++i) {
    field[kHostOffset + i] = static_cast<unsigned char>(host[i]);
  }
  field[kKeyLengthOffset] = static_cast<unsigned char>(key.size());
  for (std::size_t i = 0; i < key.size() && i < kKeyLength; ++i) {
    field[kKeyOffset + i] = static_cast<unsigned char>(key[i]);
  }
  const std::uint32_t crc = Crc32(std::span(field).subspan(kHostLengthOffset));
  for (std::size_t i = 0; i < 4; ++i) {
    field[kChecksumOffset + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  return field;
}

// What a field holds, or why it cannot be used (an empty problem means it can).
struct Reading {
  std::string host;
  std::string release_key;  // empty: none
  std::string problem;
};

// Checks every part of the layout above: the magic, the checksum, the lengths, the characters
// (a host of printable ASCII without blanks, a key of base64), the padding and the reserved bytes.
Reading ReadField(std::span<const unsigned char, kFieldSize> field);

// The field of this program, read once.
const Reading& BuiltInBrand();

}  // namespace updater::brand
