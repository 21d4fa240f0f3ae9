/*
 * Keeps the default host and release key as a sealed record in the program's own bytes and turns
 * such a record back into values or a named fault. The record is laid out at compile time, copied
 * out of volatile storage on first use, and checked by the same ReadField that serves any other
 * field. Callers then share that one cached result.
 */
#include "settings/brand_field.h"

#include <algorithm>

namespace updater::brand {
namespace {

// The field itself. volatile: its bytes are rewritten in the file after the build, so the
// compiler must read them as they are, never fold in the values it was built with.
struct StoredField {
  unsigned char bytes[kFieldSize];
};

// Copies into a plain array because std::array's operator[] can't be called on a volatile object.
constexpr StoredField Stored(const Field& field) {
  StoredField stored{};
  for (std::size_t i = 0; i < kFieldSize; ++i) stored.bytes[i] = field[i];
  return stored;
}

// constinit makes the compiler reject any initialiser that would have to run at startup.
constinit volatile const StoredField kBuiltIn =
    Stored(MakeField(UPDATER_DEFAULT_HOST, UPDATER_RELEASE_KEY));

// sizeof counts the closing NUL. A 256-character host would wrap to 0 in its one-byte length.
static_assert(sizeof(UPDATER_DEFAULT_HOST) > 1 && sizeof(UPDATER_DEFAULT_HOST) - 1 <= kHostCapacity,
              "UPDATER_DEFAULT_HOST must be 1 to 255 characters");
static_assert(sizeof(UPDATER_RELEASE_KEY) - 1 == 0 || sizeof(UPDATER_RELEASE_KEY) - 1 == kKeyLength,
              "UPDATER_RELEASE_KEY must be empty or 88 characters of base64");

bool AllZero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace

Reading ReadField(std::span<const unsigned char, kFieldSize> field) {
  Reading reading;
  // The host is already assigned when the key is checked, so a late fault must clear it.
  const auto fail = [&reading](std::string problem) {
    reading = Reading{};
    reading.problem = std::move(problem);
    return reading;
  };
  if (!std::equal(kMagic.begin(), kMagic.end(), field.begin())) return fail("its marker is gone");
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < 4; ++i)
    stored |= std::uint32_t{field[kChecksumOffset + i]} << (8 * i);
  if (stored != Crc32(field.subspan(kHostLengthOffset))) return fail("its checksum does not match");

  const std::size_t host_length = field[kHostLengthOffset];
  const auto host = field.subspan(kHostOffset, kHostCapacity);
  if (host_length == 0) return fail("it names no host");
  // The length is one byte, so at most 255, which is exactly the host span's size.
  for (std::size_t i = 0; i < host_length; ++i) {
    if (host[i] <= ' ' || host[i] > '~') return fail("its host has a character that is not one");
  }
  if (!AllZero(host.subspan(host_length))) return fail("its host's padding is not zero");
  reading.host.assign(host.begin(), host.begin() + static_cast<std::ptrdiff_t>(host_length));

  const std::size_t key_length = field[kKeyLengthOffset];
  const auto key = field.subspan(kKeyOffset, kKeyLength);
  // This must precede the loop: a length byte of 200 would index past the 88-byte key span.
  if (key_length != 0 && key_length != kKeyLength) return fail("its release key's length is wrong");
  for (std::size_t i = 0; i < key_length; ++i) {
    if (!IsBase64(static_cast<char>(key[i]))) return fail("its release key is not base64");
  }
  if (!AllZero(key.subspan(key_length))) return fail("its release key's padding is not zero");
  reading.release_key.assign(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(key_length));

  if (!AllZero(field.subspan(kReservedOffset))) return fail("its reserved bytes are not zero");
  return reading;
}

// The static is initialised once, on the first call, and lives until the program ends, so views
// into its strings stay valid.
const Reading& BuiltInBrand() {
  static const Reading reading = [] {
    Field copy;
    for (std::size_t i = 0; i < kFieldSize; ++i) copy[i] = kBuiltIn.bytes[i];
    return ReadField(copy);
  }();
  return reading;
}

}  // namespace updater::brand
