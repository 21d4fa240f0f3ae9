// The checksum of a whole local file, read in blocks with the checksum carried across them:
// constant memory, every byte counted, files of any size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// Size of the one reused read buffer: large enough that each read() costs little, small enough
// to stay in the processor's cache while the checksum runs over it.
inline constexpr std::size_t kChecksumReadBlock = 256 * 1024;

// The checksum of the file at `path`, relative to the folder `dir_fd` (AT_FDCWD for the working
// folder). Nothing when the file cannot be opened or read whole, or is not a regular file.
std::optional<std::uint32_t> ChecksumOfFile(int dir_fd, const std::string& path);

}  // namespace updater
