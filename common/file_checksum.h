// The checksum of a whole local file, read in blocks with the checksum carried across them:
// constant memory, every byte counted, files of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/game_folder.h"

namespace updater {

// Size of the one reused read buffer: large enough that each read costs little, small enough to
// stay in the processor's cache while the checksum runs over it.
inline constexpr std::size_t kChecksumReadBlock = 256 * 1024;

// The checksum of the file's bytes from where it stands to its end. Nothing when a read fails.
std::optional<std::uint32_t> ChecksumOfFile(platform::ReadableFile& file);

}  // namespace updater
