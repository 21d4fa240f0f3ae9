// What a payload holds, read through once: the SHA-256 (its content key) and the CRC-32 of the
// content a player saves (a packed payload unpacked first, as the player unpacks it), and its
// size. What verify checks every payload by, and what a re-signed index vouches for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace updater::server {

struct PayloadContent {
  std::string damage;          // empty unless it could not be read, or does not unpack whole
  std::uint32_t checksum = 0;  // of the content
  std::string key;             // the content's SHA-256, lowercase hex
  std::uint64_t size = 0;      // of the payload as stored (packed, when packed)
  std::uint64_t content_size = 0;
};

// Reads the open payload `fd` to its end through `buffer`.
PayloadContent ReadPayloadContent(int fd, bool packed, std::span<std::byte> buffer);

}  // namespace updater::server
