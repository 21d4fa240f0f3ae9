#include "platform/open_beneath_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater::platform {
namespace {

// How often a resolution the kernel could not vouch for is tried again before the walk below
// takes over.
constexpr int kKernelCheckAttempts = 8;

// Opens `path` relative to `folder` without ever leaving it: ".." above it, absolute links and
// links that lead out fail (EXDEV); links that stay inside are followed. A ".." met while a
// rename ran anywhere on the system makes the kernel give up (EAGAIN) and ask for another try.
UniqueFd OpenWithKernelCheck(int folder, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 1;; ++attempt) {
    UniqueFd opened(static_cast<int>(RetryOnEintr(
        [&] { return ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how); })));
    if (opened.Valid() || errno != EAGAIN || attempt == kKernelCheckAttempts) return opened;
  }
}

// The same where the system gives no openat2: one component at a time, each link read and its
// target walked in turn, with ".." taken back along the walk; a link that is absolute or climbs
// above the folder fails as the kernel's check does (EXDEV). With `letter_case`, a component of
// the path itself that does not exist as spelt is taken in the spelling the folder has for it.
UniqueFd OpenByWalking(int folder, const std::string& path, int flags,
                       FolderListings* letter_case) {
  struct Component {
    std::string text;
    bool from_link;
  };
  std::vector<Component> pending;  // the components still to walk, the next one last
  auto push_components = [&pending](const std::string& text, bool from_link) {
    const std::size_t before = pending.size();
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      if (end > start) pending.push_back({text.substr(start, end - start), from_link});
      start = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
  };
  push_components(path, false);
  if (!path.empty() && path.back() == '/') flags |= O_DIRECTORY;  // as the kernel reads "a/"
  std::vector<UniqueFd> walked;  // the folders entered below `folder`, innermost last
  auto current = [&] { return walked.empty() ? folder : walked.back().Get(); };
  int hops = 0;
  while (!pending.empty()) {
    Component component = std::move(pending.back());
    pending.pop_back();
    std::string& part = component.text;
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
    int looked = ::fstatat(current(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    if (looked != 0 && errno == ENOENT && letter_case != nullptr && !component.from_link) {
      if (std::optional<std::string> spelling = letter_case->OtherSpelling(current(), part)) {
        part = std::move(*spelling);
        looked = ::fstatat(current(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW);
      } else {
        errno = ENOENT;
      }
    }
    if (looked != 0) {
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
      push_components(target, true);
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

UniqueFd OpenBeneath(int folder, const std::string& path, int flags, FolderListings* letter_case) {
  // Before anything splits it: the walk would hold every component of a huge name at once.
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return {};
  }
  if (!KernelResolvesBeneath()) return OpenByWalking(folder, path, flags, letter_case);
  // Mostly the name exists as it is spelt: the kernel finds it in one call.
  UniqueFd exact = OpenWithKernelCheck(folder, path, flags);
  if (exact.Valid()) return exact;
  // Renames that keep racing the kernel's check: the walk resolves ".." itself, as safely.
  if (errno == EAGAIN) return OpenByWalking(folder, path, flags, letter_case);
  if (errno != ENOENT || letter_case == nullptr) return exact;
  return OpenByWalking(folder, path, flags, letter_case);
}

UniqueFd OpenFolderBeneath(int folder, const std::string& path, FolderListings* letter_case) {
  return OpenBeneath(folder, path, O_PATH | O_DIRECTORY | O_CLOEXEC, letter_case);
}

}  // namespace updater::platform
