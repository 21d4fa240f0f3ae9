#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/game_folder.h"
#include "platform/open_beneath_posix.h"
#include "platform/unique_fd.h"

namespace updater::platform {

struct GameFolder::State {
  UniqueFd folder;  // AT_FDCWD is never closed: UniqueFd only closes descriptors >= 0
  // Folders already cleared of temporary files left by killed runs (device, inode).
  std::mutex swept_mutex;
  std::set<std::pair<dev_t, ino_t>> swept;
};

namespace {

// Names of temporary files: a save's own file is renamed over the target within moments, so any
// such name that no live run holds locked is left over from a run that was killed.
constexpr std::string_view kTemporaryPrefix = ".updater-";
constexpr std::string_view kTemporarySuffix = ".tmp";

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void Throw(std::errc error, const char* what) {
  throw std::system_error(std::make_error_code(error), what);
}

// The only place where a listed name becomes a path: both "\" and "/" separate folders.
std::string NameToPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// "a/b/c" -> {"a/b", "c"}; "c" -> {".", "c"}.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  std::string folder = path.substr(0, slash);
  if (folder.empty()) folder = ".";
  return {std::move(folder), path.substr(slash + 1)};
}

// Where the folder is now, from the root; nothing when that cannot be learned.
std::optional<std::string> PathOf(int folder) {
  std::string path(PATH_MAX, '\0');
  if (folder == AT_FDCWD) {
    if (::getcwd(path.data(), path.size()) == nullptr) return std::nullopt;
    path.resize(std::strlen(path.c_str()));
    return path;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || path.front() != '/') return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

class DescriptorFile : public ReadableFile {
 public:
  explicit DescriptorFile(UniqueFd fd) : fd_(std::move(fd)) {}
  long Read(std::span<std::byte> into) override {
    return static_cast<long>(
        RetryOnEintr([&] { return ::read(fd_.Get(), into.data(), into.size()); }));
  }

 private:
  UniqueFd fd_;
};

// A name in the folder that is removed again unless it was renamed into place.
class NamedTemporary {
 public:
  NamedTemporary(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  NamedTemporary(const NamedTemporary&) = delete;
  NamedTemporary& operator=(const NamedTemporary&) = delete;
  ~NamedTemporary() {
    if (!committed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  const std::string& Name() const { return name_; }
  void Commit() { committed_ = true; }

 private:
  int folder_;
  std::string name_;
  bool committed_ = false;
};

// Whether `name` in `folder` is still the file open as `fd`.
bool StillNamed(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

std::string NewTemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<std::uint64_t>(::getpid()) << 32};
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%016llx%.*s", static_cast<int>(kTemporaryPrefix.size()),
                kTemporaryPrefix.data(), static_cast<unsigned long long>(random()),
                static_cast<int>(kTemporarySuffix.size()), kTemporarySuffix.data());
  return name;
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
         name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix &&
         name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

// Removes the temporary files of killed runs from the folder: every live run holds its own
// locked, so what can be locked belongs to nobody.
void SweepTemporaries(int folder) {
  UniqueFd listing(
      RetryOnEintr([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!listing.Valid()) return;
  DIR* entries = ::fdopendir(listing.Get());
  if (entries == nullptr) return;
  listing.Release();  // owned by `entries` now
  while (const dirent* entry = ::readdir(entries)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    UniqueFd stale(RetryOnEintr([&] {
      return ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    struct stat info {};
    if (stale.Valid() && ::flock(stale.Get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(stale.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

void WriteAll(int fd, std::span<const std::byte> content) {
  while (!content.empty()) {
    const ssize_t written =
        RetryOnEintr([&] { return ::write(fd, content.data(), content.size()); });
    if (written <= 0) {
      if (written == 0) errno = EIO;
      ThrowErrno("write");
    }
    content = content.subspan(static_cast<std::size_t>(written));
  }
}

// Gives the unnamed file a temporary name in `folder`, or throws.
std::string LinkUnnamed(int fd, int folder) {
  const std::string name = NewTemporaryName();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return name;  // no /proc
  ThrowErrno("link");
}

// The new content goes into a file of this run's own: unnamed where the file system allows it,
// so that a run killed now leaves nothing behind; else under a fresh name. It is locked for as
// long as this run may still rename it, which tells a sweep that it is alive.
class TemporarySave : public FileSave {
 public:
  // `replaced`: the regular file that the new one replaces, if any.
  TemporarySave(UniqueFd folder, std::string leaf, std::optional<struct stat> replaced)
      : folder_(std::move(folder)), leaf_(std::move(leaf)), replaced_(replaced) {
    const int at = folder_.Get();
    file_ = UniqueFd(
        RetryOnEintr([&] { return ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
    if (!file_.Valid()) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowErrno("open");
      CreateNamed();
    }
    ::flock(file_.Get(), LOCK_EX);
    lock_ = UniqueFd(::dup(file_.Get()));  // holds the lock past the close in Commit
    // A replaced file keeps its permissions (an executable stays executable).
    if (replaced_) ::fchmod(file_.Get(), replaced_->st_mode & 07777);
  }

  void Append(std::span<const std::byte> bytes) override { WriteAll(file_.Get(), bytes); }

  void Commit() override {
    const int at = folder_.Get();
    if (!temporary_) {
      temporary_ = std::make_unique<NamedTemporary>(at, LinkUnnamed(file_.Get(), at));
    }
    if (::close(file_.Release()) != 0) ThrowErrno("close");
    if (::renameat(at, temporary_->Name().c_str(), at, leaf_.c_str()) != 0) ThrowErrno("rename");
    temporary_->Commit();
  }

 private:
  void CreateNamed() {
    const int at = folder_.Get();
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = std::make_unique<NamedTemporary>(at, NewTemporaryName());
      UniqueFd made(RetryOnEintr([&] {
        return ::openat(at, candidate->Name().c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      }));
      if (!made.Valid()) {
        candidate->Commit();  // nothing of this run's to remove: the name may be another's
        if (errno == EEXIST) continue;
        ThrowErrno("open");
      }
      // Until it is locked, another run's sweep may take the fresh file for a leftover and remove
      // it; once locked it is safe, so a name that is gone by then is given up for a new one.
      ::flock(made.Get(), LOCK_EX);
      if (!StillNamed(at, candidate->Name(), made.Get())) {
        candidate->Commit();
        continue;
      }
      file_ = std::move(made);
      temporary_ = std::move(candidate);
      return;
    }
    Throw(std::errc::file_exists, "open");
  }

  UniqueFd folder_;
  std::string leaf_;
  std::optional<struct stat> replaced_;
  UniqueFd file_;
  UniqueFd lock_;
  // Declared after folder_, so that it is removed while the folder is still open.
  std::unique_ptr<NamedTemporary> temporary_;
};

}  // namespace

GameFolder::GameFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameFolder::GameFolder(GameFolder&&) noexcept = default;
GameFolder& GameFolder::operator=(GameFolder&&) noexcept = default;
GameFolder::~GameFolder() = default;

GameFolder GameFolder::Working() {
  auto state = std::make_unique<State>();
  state->folder = UniqueFd(AT_FDCWD);
  return GameFolder(std::move(state));
}

GameFolder GameFolder::At(const std::string& path) {
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.Valid()) ThrowErrno("open folder");
  auto state = std::make_unique<State>();
  state->folder = std::move(fd);
  return GameFolder(std::move(state));
}

std::unique_ptr<ReadableFile> GameFolder::OpenForReading(std::string_view name) const {
  // Without blocking: a named pipe in the game folder must not hold the check up.
  UniqueFd fd = OpenBeneath(state_->folder.Get(), NameToPath(name),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<DescriptorFile>(std::move(fd));
}

void GameFolder::MakeFoldersFor(std::string_view name) const {
  const std::string path = NameToPath(name);
  const std::size_t last_slash = path.rfind('/');
  if (last_slash == std::string::npos) return;
  if (const std::optional<std::string> folder_path = PathOf(state_->folder.Get())) {
    const std::size_t separator = folder_path->ends_with('/') ? 0 : 1;
    if (folder_path->size() + separator + path.size() + 1 > kFullPathLimit) return;
  }
  // Mostly the folders are there already (an update of an installed game): one look tells.
  if (OpenFolderBeneath(state_->folder.Get(), path.substr(0, last_slash)).Valid()) return;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    const auto [parent, leaf] = SplitPath(path.substr(0, slash));
    const UniqueFd parent_fd = OpenFolderBeneath(state_->folder.Get(), parent);
    if (!parent_fd.Valid()) return;  // the save will fail and say so
    ::mkdirat(parent_fd.Get(), leaf.c_str(), 0777);
  }
}

std::unique_ptr<FileSave> GameFolder::BeginSave(std::string_view name) const {
  const std::string path = NameToPath(name);
  if (path.empty() || path.back() == '/') Throw(std::errc::is_a_directory, "save");

  // Find where the file really lives: a link at the name is written through, as a plain open for
  // writing would, as long as it stays in the game folder.
  auto [folder_path, leaf] = SplitPath(path);
  UniqueFd folder;
  struct stat old_file {};
  bool replaces = false;
  for (int hops = 0;; ++hops) {
    folder = OpenFolderBeneath(state_->folder.Get(), folder_path);
    if (!folder.Valid()) ThrowErrno("open folder");
    if (leaf.empty() || leaf == "." || leaf == "..") Throw(std::errc::is_a_directory, "save");
    if (::fstatat(folder.Get(), leaf.c_str(), &old_file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ThrowErrno("stat");
      break;
    }
    if (!S_ISLNK(old_file.st_mode)) {
      replaces = true;
      break;
    }
    if (hops == kMaxLinkHops) Throw(std::errc::too_many_symbolic_link_levels, "save");
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder.Get(), leaf.c_str(), target.data(), target.size());
    if (length < 0) ThrowErrno("readlink");
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target.front() == '/') Throw(std::errc::cross_device_link, "save");
    std::tie(folder_path, leaf) = SplitPath(folder_path + "/" + target);
  }
  if (replaces) {
    if (S_ISDIR(old_file.st_mode)) Throw(std::errc::is_a_directory, "save");
    // A read-only file stays as it is, also for root, who could write it anyway.
    if (S_ISREG(old_file.st_mode) &&
        ((old_file.st_mode & 0222) == 0 ||
         ::faccessat(folder.Get(), leaf.c_str(), W_OK, AT_EACCESS) != 0)) {
      Throw(std::errc::permission_denied, "save");
    }
  }

  {
    struct stat folder_info {};
    if (::fstat(folder.Get(), &folder_info) == 0) {
      std::lock_guard lock(state_->swept_mutex);
      if (state_->swept.emplace(folder_info.st_dev, folder_info.st_ino).second) {
        SweepTemporaries(folder.Get());
      }
    }
  }
  std::optional<struct stat> replaced;
  if (replaces && S_ISREG(old_file.st_mode)) replaced = old_file;
  return std::make_unique<TemporarySave>(std::move(folder), std::move(leaf), replaced);
}

}  // namespace updater::platform
