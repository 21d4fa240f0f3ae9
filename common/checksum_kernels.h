// The kernels behind FileChecksum. Each works on the running CRC register (the inverted
// checksum) so that they can hand over to each other in the middle of a block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater::checksum_detail {

std::uint32_t ExtendBytewise(std::uint32_t crc, const std::byte* data, std::size_t length);
std::uint32_t ExtendSlicing16(std::uint32_t crc, const std::byte* data, std::size_t length);

#if defined(__x86_64__)
bool HasPclmul();
bool HasVpclmul();
std::uint32_t ExtendPclmul(std::uint32_t crc, const std::byte* data, std::size_t length);
std::uint32_t ExtendVpclmul(std::uint32_t crc, const std::byte* data, std::size_t length);
#endif

}  // namespace updater::checksum_detail
