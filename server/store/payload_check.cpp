/*
 * Finds payload files by their entry's index in decimal, relative to an open payloads folder. One
 * check works on the name and puts the trouble into words; the other opens the file first and
 * checks the descriptor, so its answer holds for the very file that is then read.
 */
#include "server/store/payload_check.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace updater::server {

using platform::RetryOnEintr;
using platform::UniqueFd;

std::string PayloadName(std::string_view id, std::size_t index, const ManifestEntry& entry) {
  return "release " + std::string(id) + ": payloads/" + std::to_string(index) + " (" + entry.name +
         ", manifest line " + std::to_string(index + 2) + ")";
}

std::string PayloadProblem(int payloads_folder, std::size_t index, const ManifestEntry& entry,
                           struct stat& info) {
  if (::fstatat(payloads_folder, std::to_string(index).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return "not a plain file";
  if (static_cast<std::uint64_t>(info.st_size) != entry.payload_size) {
    return std::to_string(info.st_size) + " bytes, listed with " +
           std::to_string(entry.payload_size);
  }
  return {};
}

UniqueFd OpenPayload(int payloads_folder, std::size_t index, std::uint64_t size) {
  UniqueFd payload(RetryOnEintr([&] {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check below then
    // turns it down.
    return ::openat(payloads_folder, std::to_string(index).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!payload.Valid()) return payload;
  struct stat info {};
  if (::fstat(payload.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != size) {
    errno = 0;
    return {};
  }
  return payload;
}

}  // namespace updater::server
