#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/folder_listing_posix.h"
#include "platform/game_folder.h"
#include "platform/open_beneath_posix.h"
#include "platform/temporary_files_posix.h"
#include "platform/unique_fd.h"

namespace updater::platform {

struct GameFolder::State {
  UniqueFd folder;  // AT_FDCWD is never closed: UniqueFd only closes descriptors >= 0
  // Folders already cleared of temporary files left by killed runs (device, inode).
  std::mutex swept_mutex;
  std::set<std::pair<dev_t, ino_t>> swept;
  // The last components of listed names that have a temporary file's form: never swept.
  std::vector<std::string> listed_temporary_names;
  // Names are found as Wine finds them, whatever their letter case (the game runs under Wine).
  FolderListings letter_case;
};

namespace {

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
  // Built in one step: assigning "." afterwards trips GCC 12's -Wrestrict at -O3.
  std::string folder = slash == 0 ? std::string(".") : path.substr(0, slash);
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

// The mode a new file gets from the process: 0666 less the file-mode creation mask. The mask is
// read, not set and put back, which would race with other threads making files.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned int value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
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
  // `letter_case`: the run's folder listings, told of the new name once it is in place.
  TemporarySave(UniqueFd folder, std::string leaf, std::optional<struct stat> replaced,
                FolderListings& letter_case)
      : folder_(std::move(folder)),
        leaf_(std::move(leaf)),
        replaced_(replaced),
        letter_case_(letter_case) {
    CreateTemporary();
  }

  void Append(std::span<const std::byte> bytes) override { WriteAll(file_.Get(), bytes); }

  void Commit() override {
    TakeOverPermissions();
    LinkIn();
    Rename();
  }

 private:
  // Readable by this run alone until it is whole (see TakeOverPermissions).
  void CreateTemporary() {
    const int at = folder_.Get();
    file_ = UniqueFd(
        RetryOnEintr([&] { return ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
    if (file_.Valid()) {
      ::flock(file_.Get(), LOCK_EX | LOCK_NB);  // unnamed: nobody else can hold it
    } else {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowErrno("open");
      CreateNamed();
    }
    lock_ = UniqueFd(::dup(file_.Get()));  // holds the lock past the close in Rename
  }

  void CreateNamed() {
    const int at = folder_.Get();
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = std::make_unique<NamedTemporary>(at, NewTemporaryName());
      UniqueFd made(RetryOnEintr([&] {
        return ::openat(at, candidate->Name().c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      }));
      if (!made.Valid()) {
        candidate->Commit();  // nothing of this run's to remove: the name may be another's
        if (errno == EEXIST) continue;
        ThrowErrno("open");
      }
      // Until it is locked, another run's sweep may take the fresh file for a leftover and remove
      // it; once locked it is safe, so a name that is gone by then is given up for a new one. The
      // lock is never waited for: a name that someone else has locked meanwhile is left to them.
      if (::flock(made.Get(), LOCK_EX | LOCK_NB) != 0 ||
          !StillNamed(at, candidate->Name(), made.Get())) {
        candidate->Commit();
        continue;
      }
      file_ = std::move(made);
      temporary_ = std::move(candidate);
      return;
    }
    Throw(std::errc::file_exists, "open");
  }

  // Whole now, so it may be opened as widely as the file it replaces: the same group where the
  // system lets this user give it, the permission bits and never set-user-ID, set-group-ID or
  // sticky (a planted setuid file must not become a root-owned one). Where the file system keeps
  // no such things (FAT), the file is saved all the same.
  void TakeOverPermissions() {
    if (replaced_) {
      struct stat made {};
      if (::fstat(file_.Get(), &made) == 0 && made.st_gid != replaced_->st_gid) {
        ::fchown(file_.Get(), static_cast<uid_t>(-1), replaced_->st_gid);
      }
    }
    ::fchmod(file_.Get(), replaced_ ? replaced_->st_mode & 0777 : NewFileMode());
  }

  // An unnamed file gets its temporary name beside the target only now that it is whole.
  void LinkIn() {
    if (temporary_) return;
    const int at = folder_.Get();
    temporary_ = std::make_unique<NamedTemporary>(at, LinkUnnamed(file_.Get(), at));
  }

  void Rename() {
    const int at = folder_.Get();
    if (::close(file_.Release()) != 0) ThrowErrno("close");
    if (::renameat(at, temporary_->Name().c_str(), at, leaf_.c_str()) != 0) ThrowErrno("rename");
    temporary_->Commit();
    letter_case_.Made(at, leaf_);
  }

  UniqueFd folder_;
  std::string leaf_;
  std::optional<struct stat> replaced_;
  FolderListings& letter_case_;
  UniqueFd file_;
  UniqueFd lock_;
  // Declared after folder_, so that it is removed while the folder is still open.
  std::unique_ptr<NamedTemporary> temporary_;
};

// The file rewritten in place, for a folder where no temporary file can be made. The payload
// waits in an unnamed file in the system's temporary folder until it is whole, and is then copied
// over the file's old content as the game's own direct write does: opened truncated, written
// whole. Owner, group and permissions stay those of the file.
class InPlaceSave : public FileSave {
 public:
  InPlaceSave(const UniqueFd& folder, const std::string& leaf)
      : target_(RetryOnEintr([&] {
          return ::openat(folder.Get(), leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        })) {
    if (!target_.Valid()) ThrowErrno("open");
    struct stat info {};
    if (::fstat(target_.Get(), &info) != 0) ThrowErrno("stat");
    if (!S_ISREG(info.st_mode)) Throw(std::errc::invalid_argument, "save");
    const std::string staging_folder = std::filesystem::temp_directory_path().string();
    staging_ = UniqueFd(RetryOnEintr(
        [&] { return ::open(staging_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    if (!staging_.Valid()) {
      std::string name = staging_folder + "/.updater-XXXXXX";
      staging_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
      if (!staging_.Valid()) ThrowErrno("open");
      ::unlink(name.c_str());
    }
  }

  void Append(std::span<const std::byte> bytes) override { WriteAll(staging_.Get(), bytes); }

  void Commit() override {
    if (::lseek(staging_.Get(), 0, SEEK_SET) != 0) ThrowErrno("seek");
    if (RetryOnEintr([&] { return ::ftruncate(target_.Get(), 0); }) != 0) ThrowErrno("truncate");
    std::vector<std::byte> block(256 * 1024);
    for (;;) {
      const ssize_t got =
          RetryOnEintr([&] { return ::read(staging_.Get(), block.data(), block.size()); });
      if (got < 0) ThrowErrno("read");
      if (got == 0) break;
      WriteAll(target_.Get(), {block.data(), static_cast<std::size_t>(got)});
    }
    if (::close(target_.Release()) != 0) ThrowErrno("close");
  }

 private:
  UniqueFd target_;
  UniqueFd staging_;
};

// Where a save puts its file: the folder it goes into and the name there, with a link at the
// listed name followed; what stands there now (never a link), if anything.
struct SaveTarget {
  UniqueFd folder;
  std::string leaf;
  std::optional<struct stat> existing;
};

// The relative path that the link `leaf` in `folder` holds; an absolute one leaves the game
// folder and is refused.
std::string LinkTarget(int folder, const std::string& leaf) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, leaf.c_str(), target.data(), target.size());
  if (length < 0) ThrowErrno("readlink");
  target.resize(static_cast<std::size_t>(length));
  if (target.empty() || target.front() == '/') Throw(std::errc::cross_device_link, "save");
  return target;
}

// Finds where the file of the name really lives: a link at the name is written through, as a
// plain open for writing would, as long as it stays in the game folder. The listed name is
// written through the spelling the folder has for it; a link's target is taken as it is spelt.
SaveTarget ResolveTarget(GameFolder::State& state, std::string_view name) {
  // As the kernel refuses such a path, before a copy of a name of many megabytes is split.
  if (name.size() >= PATH_MAX) Throw(std::errc::filename_too_long, "save");
  const std::string path = NameToPath(name);
  if (path.empty() || path.back() == '/') Throw(std::errc::is_a_directory, "save");
  auto [folder_path, leaf] = SplitPath(path);
  for (int hops = 0;; ++hops) {
    UniqueFd folder = OpenFolderBeneath(state.folder.Get(), folder_path, &state.letter_case);
    if (!folder.Valid()) ThrowErrno("open folder");
    if (leaf.empty() || leaf == "." || leaf == "..") Throw(std::errc::is_a_directory, "save");
    if (hops == 0) leaf = state.letter_case.SpellingOf(folder.Get(), leaf);
    struct stat found {};
    if (::fstatat(folder.Get(), leaf.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ThrowErrno("stat");
      return {std::move(folder), std::move(leaf), std::nullopt};
    }
    if (!S_ISLNK(found.st_mode)) return {std::move(folder), std::move(leaf), found};
    if (hops == kMaxLinkHops) Throw(std::errc::too_many_symbolic_link_levels, "save");
    std::tie(folder_path, leaf) = SplitPath(folder_path + "/" + LinkTarget(folder.Get(), leaf));
  }
}

// A folder in the way is never replaced, nor a read-only file, also not for root, who could
// write it anyway.
void RefuseToReplace(const SaveTarget& target) {
  if (!target.existing) return;
  const mode_t mode = target.existing->st_mode;
  if (S_ISDIR(mode)) Throw(std::errc::is_a_directory, "save");
  if (!S_ISREG(mode)) return;  // a pipe or the like is replaced
  if ((mode & 0222) == 0 ||
      ::faccessat(target.folder.Get(), target.leaf.c_str(), W_OK, AT_EACCESS) != 0) {
    Throw(std::errc::permission_denied, "save");
  }
}

// The first save into a folder in a run removes the temporary files that ended runs left there.
void SweepOnce(GameFolder::State& state, int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return;
  std::lock_guard lock(state.swept_mutex);
  if (state.swept.emplace(info.st_dev, info.st_ino).second) {
    SweepLeftoverTemporaries(folder, state.listed_temporary_names);
  }
}

// The save through a temporary file of this run's own; in a folder this user may not write,
// holding a file this user may write (a shared install), the file is written in place, the one
// way left.
std::unique_ptr<FileSave> OwnTemporaryOrInPlace(const SaveTarget& target,
                                                FolderListings& letter_case) {
  std::optional<struct stat> replaced;
  if (target.existing && S_ISREG(target.existing->st_mode)) replaced = target.existing;
  try {
    UniqueFd own_folder(::fcntl(target.folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!own_folder.Valid()) ThrowErrno("dup");
    return std::make_unique<TemporarySave>(std::move(own_folder), target.leaf, replaced,
                                           letter_case);
  } catch (const std::system_error& refused) {
    if (!replaced || refused.code() != std::errc::permission_denied) throw;
    return std::make_unique<InPlaceSave>(target.folder, target.leaf);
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
  // Without blocking: a named pipe in the game folder must not hold the check up.
  UniqueFd fd = OpenBeneath(state_->folder.Get(), NameToPath(name),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &state_->letter_case);
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<DescriptorFile>(std::move(fd));
}

void GameFolder::KeepListedName(std::string_view name) const {
  const std::string path = NameToPath(name);
  std::string leaf = SplitPath(path).second;
  // Any spelling: a name may be found without letter case.
  std::transform(leaf.begin(), leaf.end(), leaf.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!IsTemporaryName(leaf)) return;
  std::lock_guard lock(state_->swept_mutex);
  auto& kept = state_->listed_temporary_names;
  if (std::find(kept.begin(), kept.end(), leaf) == kept.end()) kept.push_back(std::move(leaf));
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
  FolderListings& letter_case = state_->letter_case;
  if (OpenFolderBeneath(state_->folder.Get(), path.substr(0, last_slash), &letter_case).Valid()) {
    return;
  }
  // The folder that the step before made, open: it holds nothing yet in any spelling, so the next
  // one goes straight into it, neither looked for again from the top nor its listing read.
  UniqueFd made;
  // Each step makes the component from `start` to `slash`, in the folder the path up to `start`
  // names (as SplitPath splits it); only that component is copied, not the path before it.
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       start = slash + 1, slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    const std::string leaf = path.substr(start, slash - start);
    if (leaf.empty() || leaf == ".") continue;  // a doubled separator or "." names no new folder
    UniqueFd parent_fd = std::move(made);
    if (!parent_fd.Valid()) {
      const std::string parent = start <= 1 ? std::string(".") : path.substr(0, start - 1);
      parent_fd = OpenFolderBeneath(state_->folder.Get(), parent, &letter_case);
      if (!parent_fd.Valid()) return;  // the save will fail and say so
      // A folder there in another letter case is this one: no second spelling beside it.
      if (letter_case.SpellingOf(parent_fd.Get(), leaf) != leaf) continue;
    }
    if (::mkdirat(parent_fd.Get(), leaf.c_str(), 0777) == 0) {
      letter_case.Made(parent_fd.Get(), leaf);
      made = UniqueFd(RetryOnEintr([&] {
        return ::openat(parent_fd.Get(), leaf.c_str(),
                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
    }
  }
}

std::unique_ptr<FileSave> GameFolder::BeginSave(std::string_view name) const {
  const SaveTarget target = ResolveTarget(*state_, name);
  RefuseToReplace(target);
  SweepOnce(*state_, target.folder.Get());
  return OwnTemporaryOrInPlace(target, state_->letter_case);
}

}  // namespace updater::platform
