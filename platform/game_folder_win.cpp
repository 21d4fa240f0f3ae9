// The game folder on Windows: a path, with every listed name read as the bytes received in the
// system's code page, as the ANSI file calls read it, and then opened by its full path in the form
// without a length limit ("\\?\C:\..."): the ANSI calls, relative paths and making folders stop
// at 260 characters or less, a game's files need not. A name is checked against where it really
// leads: the folder's and the file's final paths (links and junctions resolved) are compared, so
// that no name reaches outside the folder, also not through a link inside it. Names that the
// system would open as a device or a data stream are never opened at all. A save writes only
// relative to the checked folder's handle, held until the file is in place.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/device_name_win.h"
#include "platform/full_path_win.h"
#include "platform/game_folder.h"
#include "platform/own_image_win.h"
#include "platform/rename_into_place_win.h"
#include "platform/temporary_files_win.h"
#include "platform/windows_api.h"

#include <winternl.h>

namespace updater::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

[[noreturn]] void ThrowRefused(std::errc why, const char* what) {
  throw std::system_error(std::make_error_code(why), what);
}

// The only place where a listed name becomes a path: both "\" and "/" separate folders.
std::string NameToPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// As UnlimitedPathOf, or a thrown error. A temporary file's name is longer than the target's own,
// and must not be what keeps a target at the limit from being saved.
std::wstring UnlimitedPath(const std::string& path) {
  std::wstring full = UnlimitedPathOf(path);
  if (full.empty()) ThrowLastError("full path");
  return full;
}

// The object's own name, with room for any length: "\??\C:\..." under Wine, "\Device\..." on
// Windows; empty when it cannot be had.
std::wstring ObjectName(HANDLE handle) {
  std::vector<std::byte> buffer(sizeof(OBJECT_NAME_INFORMATION) + 1024 * sizeof(wchar_t));
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status = ::NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed);
    if (NT_SUCCESS(status)) {
      const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
      return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
    }
    if (needed <= buffer.size()) return {};
    buffer.resize(needed);
  }
  return {};
}

// Where an open handle really leads, links resolved ("\\?\C:\Games\..."); empty on failure.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) break;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
  // Wine's call reads the name into room for MAX_PATH characters, and fails past it whatever room
  // it is given. It answers with that name, "\??\" made "\\?\": asked here with room
  // enough, it is the same path. (Windows' call gives any length, and names its objects otherwise.)
  const std::wstring name = ObjectName(handle);
  if (name.rfind(L"\\??\\", 0) != 0) return {};
  return L"\\\\?\\" + name.substr(4);
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// An existing file or folder, opened only to learn what it is and where it leads; nothing
// blocks here (a pipe or a device opens at once and is told apart by its type).
UniqueHandle OpenToInspect(const std::wstring& full_path) {
  if (full_path.empty()) return UniqueHandle();
  return UniqueHandle(::CreateFileW(full_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

UniqueHandle OpenToInspect(const std::string& path) {
  return OpenToInspect(UnlimitedPathOf(path));
}

class HandleFile : public ReadableFile {
 public:
  explicit HandleFile(UniqueHandle file) : file_(std::move(file)) {}
  long Read(std::span<std::byte> into) override {
    // At most 1 GiB per call, so that the count always fits the result.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.Get(), into.data(), wanted, &got, nullptr)) return -1;
    return static_cast<long>(got);
  }

 private:
  UniqueHandle file_;
};

[[noreturn]] void ThrowStatus(NTSTATUS status, const char* what) {
  throw std::system_error(static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category(),
                          what);
}

// The system's counted form of a name; `name` must outlive it.
UNICODE_STRING CountedName(const std::wstring& name) {
  UNICODE_STRING counted;
  counted.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  counted.Buffer = const_cast<wchar_t*>(name.data());
  return counted;
}

// The folder that a save writes into, held open for the whole save: the temporary file is made
// and moved into place relative to this handle, never by path, so that what was checked is where
// the file goes. Without delete sharing, nobody can rename or remove the folder meanwhile, nor
// put a link in its place.
UniqueHandle HoldFolder(const std::wstring& path) {
  UniqueHandle folder(::CreateFileW(path.c_str(),
                                    FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.Valid()) ThrowLastError("open folder");
  BY_HANDLE_FILE_INFORMATION info;
  if (!IsDiskFile(folder.Get(), info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ThrowRefused(std::errc::not_a_directory, "open folder");
  }
  return folder;
}

// Where a save puts its file: the folder's path (ending in "\", in the form without a length
// limit) and the file's name in it, split from a full path in that form.
struct Destination {
  std::wstring folder;
  std::wstring leaf;
};

Destination DestinationAt(const std::wstring& full) {
  const std::size_t slash = full.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == full.size()) {
    ThrowRefused(std::errc::is_a_directory, "save");
  }
  return {full.substr(0, slash + 1), full.substr(slash + 1)};
}

// A new temporary file in the held folder that this run alone owns: held open without sharing
// until it is in place or gone.
UniqueHandle CreateTemporary(HANDLE folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = Widen(NewTemporaryName());
    UNICODE_STRING counted = CountedName(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    const NTSTATUS status =
        ::NtCreateFile(&file, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &io, nullptr,
                       FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE,
                       FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) return UniqueHandle(file);
    const ULONG error = ::RtlNtStatusToDosError(status);
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      ThrowStatus(status, "create temporary file");
    }
  }
  ThrowRefused(std::errc::file_exists, "create temporary file");
}

void WriteAll(HANDLE file, std::span<const std::byte> content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) ThrowLastError("write");
    if (written == 0) ThrowRefused(std::errc::io_error, "write");
    content = content.subspan(written);
  }
}

// One save: a temporary file of this run's own in the target's folder, moved over the target
// once whole; both relative to the held folder. The system deletes the temporary file when its
// handle closes, so that a process that ends in any way before the move (the window closed, a
// crash, a kill) leaves nothing; only the move itself takes it back.
//
// The running program's own file cannot be replaced (its mapped image stops the delete that a
// replace needs) but can be renamed: it is moved aside to a temporary file's name first, the new
// one takes its name, and a later run's sweep removes the old one once its process has ended. The
// two renames follow each other at once; where the second fails, the old file gets its name back.
class TemporarySave : public FileSave {
 public:
  TemporarySave(UniqueHandle folder, std::wstring leaf, DWORD kept_attributes,
                bool replaces_own_image)
      : folder_(std::move(folder)),
        leaf_(std::move(leaf)),
        kept_attributes_(kept_attributes),
        replaces_own_image_(replaces_own_image) {
    file_ = CreateTemporary(folder_.Get());
    // Where the system refuses the mark, a drop removes the file, or else a later run's sweep.
    deleted_on_close_ = DeleteOnClose(file_.Get(), true);
  }
  TemporarySave(const TemporarySave&) = delete;
  TemporarySave& operator=(const TemporarySave&) = delete;
  ~TemporarySave() override {
    // Removed through its own handle: a file put under its name meanwhile is not touched.
    if (!committed_ && !deleted_on_close_) DeleteOnClose(file_.Get(), true);
  }

  void Append(std::span<const std::byte> bytes) override { WriteAll(file_.Get(), bytes); }

  // A process that ends between taking the file back and the move leaves a temporary file that
  // nobody holds, for a later sweep; closing the window waits for this step (the write gate).
  void Commit() override {
    if (deleted_on_close_ && !DeleteOnClose(file_.Get(), false)) ThrowLastError("keep file");
    deleted_on_close_ = false;
    TakeOverAttributes();
    UniqueHandle set_aside;
    if (replaces_own_image_) set_aside = SetOwnImageAside();
    try {
      ReplaceInFolder(file_.Get(), folder_.Get(), leaf_);
    } catch (const std::system_error&) {
      if (set_aside.Valid()) RenameInFolder(set_aside.Get(), folder_.Get(), leaf_);
      throw;
    }
    committed_ = true;
    // Where the system lets the old image go with its last handle, no sweep needs to find it.
    if (set_aside.Valid()) DeleteOnClose(set_aside.Get(), true);
    file_.Close();  // in place already: what the close reports changes nothing
    folder_.Close();
  }

 private:
  void TakeOverAttributes() {
    if (kept_attributes_ == 0) return;
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = kept_attributes_;
    ::SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic);
  }

  // Renames the running program's file, still the one at the name, to a fresh temporary name in
  // the same folder: the handle it is then held by.
  UniqueHandle SetOwnImageAside() {
    UNICODE_STRING counted = CountedName(leaf_);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, folder_.Get(), nullptr);
    IO_STATUS_BLOCK io;
    HANDLE opened = nullptr;
    const NTSTATUS status = ::NtCreateFile(
        &opened, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
        0);
    if (!NT_SUCCESS(status)) ThrowStatus(status, "open own file");
    UniqueHandle image(opened);
    BY_HANDLE_FILE_INFORMATION info;
    if (!IsDiskFile(image.Get(), info) || IdentityOf(info) != OwnImage()) {
      ThrowRefused(std::errc::device_or_resource_busy, "own file");
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const NTSTATUS renamed =
          RenameInFolder(image.Get(), folder_.Get(), Widen(NewTemporaryName()));
      if (NT_SUCCESS(renamed)) return image;
      const ULONG error = ::RtlNtStatusToDosError(renamed);
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        ThrowStatus(renamed, "rename own file");
      }
    }
    ThrowRefused(std::errc::file_exists, "rename own file");
  }

  UniqueHandle folder_;
  std::wstring leaf_;
  DWORD kept_attributes_;
  bool replaces_own_image_;
  UniqueHandle file_;
  bool deleted_on_close_ = false;
  bool committed_ = false;
};

// Whether the file calls would open the name as a device or a stream: it is never opened.
bool NeverOpened(std::string_view name) {
  return NamesDeviceOrStream(Widen(name));
}

}  // namespace

struct GameFolder::State {
  std::string prefix;       // put before a listed path: empty (working folder) or ending in "\"
  std::wstring final_root;  // where the folder really is; empty when that could not be learned
  UniqueHandle root;        // held open so that the folder stays where it was found
  // The last components of listed names that have a temporary file's form: never removed.
  std::mutex listed_mutex;
  std::vector<std::string> listed_temporary_names;
  // The folders (volume and file index) already swept of leftover temporary files in this run;
  // guarded by listed_mutex.
  std::set<std::tuple<DWORD, DWORD, DWORD>> swept;

  // True the first time a save goes into this open folder in this run.
  bool FirstSaveInto(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder, &info)) return false;
    return swept.emplace(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow).second;
  }

  // Whether the open file or folder lies in the game folder (or is the folder itself).
  bool Beneath(HANDLE handle) const {
    if (final_root.empty()) return false;
    const std::wstring path = FinalPath(handle);
    if (path.size() < final_root.size() ||
        !SameText(std::wstring_view(path).substr(0, final_root.size()), final_root)) {
      return false;
    }
    return path.size() == final_root.size() || final_root.back() == L'\\' ||
           path[final_root.size()] == L'\\';
  }

  static std::unique_ptr<State> Open(const std::string& path) {
    OwnImage();  // learned before any save of this run can move the file
    auto state = std::make_unique<State>();
    state->root = OpenToInspect(path);
    if (!state->root.Valid()) ThrowLastError("open folder");
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(state->root.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ThrowRefused(std::errc::not_a_directory, "open folder");
    }
    state->final_root = FinalPath(state->root.Get());
    if (path != "." && !path.empty() && path.back() != '\\' && path.back() != '/') {
      state->prefix = path + "\\";
    } else if (path != ".") {
      state->prefix = path;
    }
    return state;
  }
};

namespace {

// Where a save puts its file: the folder it goes into, held until the file is in place, and the
// name there; what stands at the name now, opened through any link to learn what it is, if
// anything.
struct SaveTarget {
  Destination destination;
  UniqueHandle held;
  UniqueHandle existing;
  std::optional<BY_HANDLE_FILE_INFORMATION> existing_file;  // when it is a file or folder on disk
};

// Holds the folder of the name, before the target in it is looked at, and opens what stands at
// the name to inspect it.
SaveTarget InspectTarget(const GameFolder::State& state, std::string_view name) {
  if (NeverOpened(name)) ThrowRefused(std::errc::invalid_argument, "device or stream name");
  const std::string relative = NameToPath(name);
  if (relative.empty() || relative.back() == '\\') {
    ThrowRefused(std::errc::is_a_directory, "save");
  }
  const std::wstring full = UnlimitedPath(state.prefix + relative);
  SaveTarget target;
  target.destination = DestinationAt(full);
  target.held = HoldFolder(target.destination.folder);
  if (!state.Beneath(target.held.Get())) ThrowRefused(std::errc::permission_denied, "outside");
  target.existing = OpenToInspect(full);
  if (!target.existing.Valid()) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) ThrowLastError("open");
    return target;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (IsDiskFile(target.existing.Get(), info)) target.existing_file = info;
  return target;
}

// Only a file is replaced, and never a read-only one.
void RefuseToReplace(const SaveTarget& target) {
  if (!target.existing.Valid()) return;
  if (!target.existing_file ||
      (target.existing_file->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ThrowRefused(std::errc::invalid_argument, "not a file");
  }
  if ((target.existing_file->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ThrowRefused(std::errc::permission_denied, "read-only");
  }
}

// A link (inside the folder) is written through: the new file goes where the link leads, and the
// link stays. The folder it leads to is the one held then.
void FollowLink(const GameFolder::State& state, SaveTarget& target) {
  if (!target.existing.Valid()) return;
  if (!state.Beneath(target.existing.Get())) ThrowRefused(std::errc::permission_denied, "outside");
  const std::wstring final_target = FinalPath(target.existing.Get());
  if (!SameText(final_target, FinalPath(target.held.Get()) + L"\\" + target.destination.leaf)) {
    target.destination = DestinationAt(final_target);
    target.held = HoldFolder(target.destination.folder);
    if (!state.Beneath(target.held.Get())) ThrowRefused(std::errc::permission_denied, "outside");
  }
  target.existing.Close();  // an open handle, even one that shares deletion, would stop the move
}

// The first save into a folder in a run removes the temporary files that ended runs left there:
// `folder` open, and its full path in the form without a length limit, ending in "\".
void SweepOnce(GameFolder::State& state, HANDLE folder, const std::wstring& folder_path) {
  std::lock_guard lock(state.listed_mutex);
  if (state.FirstSaveInto(folder)) {
    SweepLeftoverTemporaries(folder_path, state.listed_temporary_names);
  }
}

// Whether what stands at the name is the running program's own file, whatever name led to it.
bool IsOwnImage(const SaveTarget& target) {
  return target.existing_file && OwnImage() && IdentityOf(*target.existing_file) == *OwnImage();
}

// The attributes of the replaced file that the new one takes over.
DWORD KeptAttributes(const SaveTarget& target) {
  if (!target.existing_file) return 0;
  return target.existing_file->dwFileAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

}  // namespace

namespace {

// A run that replaced the program's own file left the old one beside it under a temporary name:
// the check that reads the program's file sweeps its folder, as a save into it would, so that the
// old file goes at the next run even when nothing is saved there.
// `path`: the file's full path in the form without a length limit.
void SweepBesideOwnImage(GameFolder::State& state, const std::wstring& path, HANDLE file) {
  const std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (!OwnImage() || !SameText(std::wstring_view(path).substr(slash + 1), OwnImageLeaf()) ||
      !::GetFileInformationByHandle(file, &info) || IdentityOf(info) != *OwnImage()) {
    return;
  }
  const std::wstring folder_path = path.substr(0, slash + 1);
  const UniqueHandle folder = OpenToInspect(folder_path);
  if (folder.Valid()) SweepOnce(state, folder.Get(), folder_path);
}

}  // namespace

GameFolder::GameFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameFolder::GameFolder(GameFolder&&) noexcept = default;
GameFolder& GameFolder::operator=(GameFolder&&) noexcept = default;
GameFolder::~GameFolder() = default;

GameFolder GameFolder::Working() {
  try {
    return GameFolder(State::Open("."));
  } catch (const std::system_error&) {
    // A working folder that cannot be opened: every file is missing and none can be saved.
    return GameFolder(std::make_unique<State>());
  }
}

GameFolder GameFolder::At(const std::string& path) {
  return GameFolder(State::Open(path));
}

std::unique_ptr<ReadableFile> GameFolder::OpenForReading(std::string_view name) const {
  if (NeverOpened(name)) return nullptr;
  const std::wstring path = UnlimitedPathOf(state_->prefix + NameToPath(name));
  if (path.empty()) return nullptr;
  // Others may read the file meanwhile, but not write it ("deny write").
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // A folder does not open without backup semantics; of the rest only a disk file is read (a
  // pipe, a console or a device never is). Asking only the type keeps this cheap, which counts for
  // a check of ten thousand files.
  if (!file.Valid() || ::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !state_->Beneath(file.Get())) {
    return nullptr;
  }
  SweepBesideOwnImage(*state_, path, file.Get());
  return std::make_unique<HandleFile>(std::move(file));
}

void GameFolder::KeepListedName(std::string_view name) const {
  const std::string path = NameToPath(name);
  const std::size_t slash = path.rfind('\\');
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::transform(leaf.begin(), leaf.end(), leaf.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (leaf.rfind(kTemporaryPrefix, 0) != 0) return;  // the rest is checked where it matters
  std::lock_guard lock(state_->listed_mutex);
  auto& kept = state_->listed_temporary_names;
  if (std::find(kept.begin(), kept.end(), leaf) == kept.end()) kept.push_back(std::move(leaf));
}

void GameFolder::MakeFoldersFor(std::string_view name) const {
  if (NeverOpened(name)) return;
  const std::string path = NameToPath(name);
  const std::wstring full_path = UnlimitedPathOf(state_->prefix + path);
  if (full_path.empty() || CodePageLength(full_path) + 1 > kFullPathLimit) return;
  for (std::size_t slash = path.find('\\'); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    if (slash == 0) continue;
    // Past 248 characters a folder is made only in this form.
    const std::wstring folder = UnlimitedPathOf(state_->prefix + path.substr(0, slash));
    if (folder.empty()) return;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) continue;
    // It was there already: go on only where it stays in the game folder.
    const UniqueHandle existing = OpenToInspect(folder);
    if (!existing.Valid() || !state_->Beneath(existing.Get())) return;
  }
}

std::unique_ptr<FileSave> GameFolder::BeginSave(std::string_view name) const {
  SaveTarget target = InspectTarget(*state_, name);
  RefuseToReplace(target);
  FollowLink(*state_, target);
  SweepOnce(*state_, target.held.Get(), target.destination.folder);
  return std::make_unique<TemporarySave>(std::move(target.held), std::move(target.destination.leaf),
                                         KeptAttributes(target), IsOwnImage(target));
}

}  // namespace updater::platform
