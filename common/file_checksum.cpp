#include "common/file_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "common/checksum.h"
#include "common/unique_fd.h"

namespace updater {

std::optional<std::uint32_t> ChecksumOfFile(int dir_fd, const std::string& path) {
  UniqueFd fd(RetryOnEintr([&] { return ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.Valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // One buffer per thread: a check reads thousands of files one after another.
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) {
    buffer.reset(new (std::nothrow) std::byte[kChecksumReadBlock]);
    if (!buffer) return std::nullopt;
  }
  std::uint32_t checksum = 0;
  for (;;) {
    const ssize_t got =
        RetryOnEintr([&] { return ::read(fd.Get(), buffer.get(), kChecksumReadBlock); });
    if (got < 0) return std::nullopt;
    if (got == 0) return checksum;
    checksum = ExtendChecksum(checksum, {buffer.get(), static_cast<std::size_t>(got)});
  }
}

}  // namespace updater
