#include "platform/open_beneath_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace updater::platform {
namespace {

// Opens `path` relative to `folder` without ever leaving it: ".." above it, absolute links and
// links that lead out fail (EXDEV); links that stay inside are followed.
UniqueFd OpenWithKernelCheck(int folder, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(static_cast<int>(RetryOnEintr(
      [&] { return ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how); })));
}

// The same where the system gives no openat2: one component at a time, each link read and its
// target walked in turn, with ".." taken back along the walk; a link that is absolute or climbs
// above the folder fails as the kernel's check does (EXDEV).
UniqueFd OpenByWalking(int folder, const std::string& path, int flags) {
  std::vector<std::string> pending;  // the components still to walk, the next one last
  auto push_components = [&pending](const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  if (!path.empty() && path.back() == '/') flags |= O_DIRECTORY;  // as the kernel reads "a/"
  std::vector<UniqueFd> walked;  // the folders entered below `folder`, innermost last
  auto current = [&] { return walked.empty() ? folder : walked.back().Get(); };
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (walked.empty()) {
        errno = EXDEV;
        return {};
      }
      walked.pop_back();
      continue;
    }
    struct stat info {};
    if (::fstatat(current(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !pending.empty()) return {};
      // The last component may be about to be made (O_CREAT).
      return UniqueFd(
          RetryOnEintr([&] { return ::openat(current(), part.c_str(), flags | O_NOFOLLOW); }));
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > kMaxLinkHops) {
        errno = ELOOP;
        return {};
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(current(), part.c_str(), target.data(), target.size());
      if (length < 0) return {};
      target.resize(static_cast<std::size_t>(length));
      if (target.empty() || target.front() == '/') {
        errno = EXDEV;
        return {};
      }
      push_components(target);
      continue;
    }
    if (pending.empty()) {
      // Changed into a link since the look above: refused, never followed.
      return UniqueFd(
          RetryOnEintr([&] { return ::openat(current(), part.c_str(), flags | O_NOFOLLOW); }));
    }
    UniqueFd next(RetryOnEintr([&] {
      return ::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!next.Valid()) return {};
    walked.push_back(std::move(next));
  }
  // The path named a folder on the walk ("", ".", "a/..").
  return UniqueFd(RetryOnEintr([&] { return ::openat(current(), ".", flags); }));
}

// Whether the kernel resolves beneath a folder itself. Asked once, with a harmless open: kernels
// before 5.6 do not know openat2 (ENOSYS), and some container sandboxes refuse it (EPERM).
bool KernelResolvesBeneath() {
  static const bool resolves =
      OpenWithKernelCheck(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC).Valid();
  return resolves;
}

}  // namespace

UniqueFd OpenBeneath(int folder, const std::string& path, int flags) {
  return KernelResolvesBeneath() ? OpenWithKernelCheck(folder, path, flags)
                                 : OpenByWalking(folder, path, flags);
}

UniqueFd OpenFolderBeneath(int folder, const std::string& path) {
  return OpenBeneath(folder, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace updater::platform
