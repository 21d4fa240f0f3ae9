// A release's manifest: the list it serves, one "K SIZE CHECKSUM NAME" line per file (K: P plain,
// Z packed) in list order, after a header line that says which format the file is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

struct ManifestEntry {
  std::string name;           // as listed, exactly
  std::string checksum_text;  // "%u" of the file's CRC-32
  bool packed = false;
  std::uint32_t payload_size = 0;
};

inline constexpr std::string_view kManifestHeader = "update-server release 1";

std::string EncodeManifest(const std::vector<ManifestEntry>& entries);
// Throws StoreError for text that no publish wrote, naming the line (the header is line 1) and
// what is wrong with it.
std::vector<ManifestEntry> DecodeManifest(std::string_view text);

}  // namespace updater::server
