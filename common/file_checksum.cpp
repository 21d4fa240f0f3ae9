#include "common/file_checksum.h"

#include <memory>
#include <new>

#include "common/checksum.h"

namespace updater {

std::optional<std::uint32_t> ChecksumOfFile(platform::ReadableFile& file) {
  // One buffer per thread: a check reads thousands of files one after another.
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) {
    buffer.reset(new (std::nothrow) std::byte[kChecksumReadBlock]);
    if (!buffer) return std::nullopt;
  }
  std::uint32_t checksum = 0;
  for (;;) {
    const long got = file.Read({buffer.get(), kChecksumReadBlock});
    if (got < 0) return std::nullopt;
    if (got == 0) return checksum;
    checksum = ExtendChecksum(checksum, {buffer.get(), static_cast<std::size_t>(got)});
  }
}

}  // namespace updater
