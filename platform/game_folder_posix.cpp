#include "platform/game_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/unique_fd.h"

namespace updater::platform {

struct GameFolder::State {
  UniqueFd folder;  // AT_FDCWD is never closed: UniqueFd only closes descriptors >= 0
};

namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The only place where a listed name becomes a path: both "\" and "/" separate folders.
std::string NameToPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class DescriptorFile : public ReadableFile {
 public:
  explicit DescriptorFile(UniqueFd fd) : fd_(std::move(fd)) {}
  long Read(std::span<std::byte> into) override {
    const ssize_t got = RetryOnEintr([&] { return ::read(fd_.Get(), into.data(), into.size()); });
    return static_cast<long>(got);
  }

 private:
  UniqueFd fd_;
};

// The temporary file beside the target; removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int folder_fd, std::string path) : folder_fd_(folder_fd), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed_) ::unlinkat(folder_fd_, path_.c_str(), 0);
  }
  const std::string& Path() const { return path_; }
  void Commit() { committed_ = true; }

 private:
  int folder_fd_;
  std::string path_;
  bool committed_ = false;
};

// One name per target, so that a temporary file left by a process that was killed is found and
// replaced the next time the same file is written.
std::string TemporaryPathFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // FNV-1a of the path: stable across runs, spreads names over the suffix.
  std::uint32_t hash = 2166136261u;
  for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".updater-%08x.tmp", hash);
  return folder + suffix;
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
  const std::string path = NameToPath(name);
  UniqueFd fd(RetryOnEintr(
      [&] { return ::openat(state_->folder.Get(), path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<DescriptorFile>(std::move(fd));
}

void GameFolder::MakeFoldersFor(std::string_view name) const {
  const std::string path = NameToPath(name);
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    ::mkdirat(state_->folder.Get(), path.substr(0, slash).c_str(), 0777);
  }
}

void GameFolder::SaveWhole(std::string_view name, std::span<const std::byte> content) const {
  const int folder = state_->folder.Get();
  const std::string path = NameToPath(name);
  if (path.empty() || path.back() == '/') {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), "save");
  }
  // A replaced file keeps its permissions (an executable stays executable).
  struct stat old_file {};
  const bool replaces = ::fstatat(folder, path.c_str(), &old_file, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(old_file.st_mode);

  TemporaryFile temporary(folder, TemporaryPathFor(path));
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  auto open_temporary = [&] {
    return RetryOnEintr([&] { return ::openat(folder, temporary.Path().c_str(), flags, 0666); });
  };
  UniqueFd fd(open_temporary());
  if (!fd.Valid() && errno == EEXIST) {
    ::unlinkat(folder, temporary.Path().c_str(), 0);  // left by a process that was killed
    fd = UniqueFd(open_temporary());
  }
  if (!fd.Valid()) ThrowErrno("open");
  if (replaces) ::fchmod(fd.Get(), old_file.st_mode & 07777);
  WriteAll(fd.Get(), content);
  if (::close(fd.Release()) != 0) ThrowErrno("close");
  if (::renameat(folder, temporary.Path().c_str(), folder, path.c_str()) != 0) {
    ThrowErrno("rename");
  }
  temporary.Commit();
}

}  // namespace updater::platform
