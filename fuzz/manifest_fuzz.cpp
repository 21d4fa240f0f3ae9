// Fuzz target of the manifest decoder: any text either decodes, or is refused with StoreError;
// what decodes encodes back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/store/manifest.h"
#include "server/store/store_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<updater::server::ManifestEntry> entries;
  try {
    entries = updater::server::DecodeManifest(text);
  } catch (const updater::server::StoreError&) {
    return 0;
  }
  const auto again = updater::server::DecodeManifest(updater::server::EncodeManifest(entries));
  if (again.size() != entries.size()) std::abort();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (again[i].name != entries[i].name || again[i].checksum_text != entries[i].checksum_text ||
        again[i].payload_size != entries[i].payload_size || again[i].packed != entries[i].packed) {
      std::abort();
    }
  }
  return 0;
}
