/*
 * Unpacks a whole zlib stream in memory by trying ever larger output blocks until one fits or the
 * size would leave the 32-bit range.
 */
#include "common/unpack.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace updater {

bool UnpackStream(MemoryStream& stream) {
  return UnpackStreamWith(stream, &::uncompress);
}

bool UnpackStreamWith(MemoryStream& stream, UncompressFunction uncompress_function) {
  constexpr std::uint64_t kMaxCapacity = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t packed = stream.Size();
  // Keeps the first capacity, twice the packed length, within 32 bits.
  if (packed > kMaxCapacity / 2) return false;
  std::uint64_t capacity = 2 * packed;
  for (;;) {
    ByteBlock output = AllocateBlock(capacity);
    uLongf unpacked = capacity;
    const int result = uncompress_function(reinterpret_cast<Bytef*>(output.get()), &unpacked,
                                           reinterpret_cast<const Bytef*>(stream.Memory()),
                                           static_cast<uLong>(packed));
    if (result == Z_OK) {
      stream.Adopt(std::move(output), unpacked);
      return true;
    }
    if (result != Z_BUF_ERROR) return false;
    output.reset();  // the larger block is requested with nothing else held
    // Doubling cannot grow a capacity of 0, so that ends here too. Otherwise 100 packed bytes try
    // 200, 400, 800 and so on.
    if (capacity == 0 || capacity > kMaxCapacity / 2) return false;
    capacity *= 2;
  }
}

}  // namespace updater
