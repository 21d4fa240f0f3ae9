/*
 * Reads a whole file relative to a directory descriptor: it opens the file, checks on the open
 * descriptor that it is a plain one, then gathers its blocks into one string.
 */
#include "server/store/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "server/store/store_error.h"

namespace updater::server {

std::string ReadWholeFile(int directory_fd, const std::string& name) {
  platform::UniqueFd file(platform::RetryOnEintr([&] {
    return ::openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!file.Valid()) throw SystemStoreError("cannot open " + name);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) throw SystemStoreError("cannot read " + name);
  if (!S_ISREG(info.st_mode)) {
    // The fstat succeeded, so errno holds no reason of its own; one is set for the error to carry.
    errno = EINVAL;
    throw SystemStoreError("cannot read " + name + ": not a plain file");
  }
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got =
        platform::RetryOnEintr([&] { return ::read(file.Get(), block, sizeof block); });
    if (got < 0) throw SystemStoreError("cannot read " + name);
    // Only a read of 0 ends the loop, so a short read is no end and an empty file gives an empty
    // string.
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace updater::server
