/*
 * Streams a payload block by block into a running CRC-32, a byte count and a hash. Packed blocks
 * pass through the inflater, which hands what it unpacks to the same function that takes plain
 * blocks directly. A read error returns early, with the key still empty.
 */
#include "server/store/payload_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/checksum.h"
#include "common/payload_inflater.h"
#include "platform/unique_fd.h"
#include "server/store/content_key.h"

namespace updater::server {

PayloadContent ReadPayloadContent(int fd, bool packed, std::span<std::byte> buffer) {
  PayloadContent check;
  ContentKey key;
  const auto take = [&](std::span<const std::byte> content) {
    check.checksum = ExtendChecksum(check.checksum, content);
    check.content_size += content.size();
    key.Add(content);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    check.damage = std::string("cannot read: ") + std::strerror(errno);
    return check;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  PayloadInflater inflater(static_cast<std::uint64_t>(info.st_size));
  for (;;) {
    // The buffer must not be empty: a read of zero bytes returns 0, which would pass for the end
    // of the file.
    const ssize_t got =
        platform::RetryOnEintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got < 0) {
      check.damage = std::string("cannot read: ") + std::strerror(errno);
      return check;
    }
    if (got == 0) break;
    const auto block = buffer.first(static_cast<std::size_t>(got));
    check.size += block.size();
    if (packed) {
      inflater.Feed(block, take);
    } else {
      take(block);
    }
  }
  // Can be judged only after the last block. The key is still filled in, so callers must look at
  // damage first.
  if (packed && !inflater.Succeeded()) check.damage = "its packed content does not unpack";
  check.key = key.Finish();
  return check;
}

}  // namespace updater::server
