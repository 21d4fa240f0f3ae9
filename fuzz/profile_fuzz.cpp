// Fuzz target of the profile parser: any bytes as a configuration file, read as the settings read
// it and with names taken from the input. A read never returns more than its buffer holds and
// gives the same answer twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/profile_file.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void ExpectRead(const updater::profile::ProfileFile& file, std::string_view section,
                std::string_view key, std::string_view fallback, std::size_t size) {
  const std::string value = file.GetString(section, key, fallback, size);
  Check(size == 0 ? value.empty() : value.size() < size);
  Check(value == file.GetString(section, key, fallback, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const updater::profile::ProfileFile file(bytes);
  ExpectRead(file, "Game Options", "Language", "russ", 5);
  for (int n = 0; n < 4; ++n)
    ExpectRead(file, "Game Options", "RemoteHost_" + std::to_string(n), "", 256);
  // Names from the input itself, so that the fuzzer can steer reads to what the file holds.
  const std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 16;
  const std::string_view name = bytes.substr(std::min<std::size_t>(1, bytes.size()), cut);
  ExpectRead(file, name, name, name, bytes.size() % 300);
  ExpectRead(file, "", name, "", 8);
  return 0;
}
