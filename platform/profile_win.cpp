// The profile through the system's own GetPrivateProfileStringA, which is what the game's launcher
// writes the file for. The file is looked at first: only a regular file is read, so that a pipe or
// a device of that name can never hold the program up. The call makes the file's full path in
// room for 260 characters (Wine's does; Windows documents no more): a file past that is named to
// it by its short form, where the volume keeps short names.
#include <algorithm>
#include <vector>

#include "platform/full_path_win.h"
#include "platform/profile.h"
#include "platform/windows_api.h"

namespace updater::platform {

struct Profile::State {
  std::string path;  // with "\" separators: the call takes a name without one from the
                     // Windows folder instead of the working folder
  bool readable = false;
};

namespace {

bool IsRegularFile(const std::wstring& full_path) {
  if (full_path.empty()) return false;
  const UniqueHandle file(::CreateFileW(full_path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return file.Valid() && ::GetFileType(file.Get()) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(file.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The path to give the profile call: `path` itself while the full path is within the limit, else
// the short form of the full path where there is one within it, in the code page exactly.
std::string PathForTheCall(const std::string& path, const std::wstring& full_path) {
  if (full_path.empty() || WithoutUnlimitedPrefix(full_path).size() < MAX_PATH) return path;
  std::wstring short_path(full_path.size() + 1, L'\0');
  const DWORD length = ::GetShortPathNameW(full_path.c_str(), short_path.data(),
                                           static_cast<DWORD>(short_path.size()));
  if (length == 0 || length >= short_path.size()) return path;
  short_path = WithoutUnlimitedPrefix(std::wstring_view(short_path).substr(0, length));
  if (short_path.size() >= MAX_PATH) return path;
  BOOL lossy = FALSE;
  const int size = static_cast<int>(short_path.size());
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, short_path.data(), size,
                                          nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) return path;
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, short_path.data(), size, narrow.data(), bytes,
                        nullptr, &lossy);
  return lossy ? path : narrow;
}

}  // namespace

Profile::Profile() : state_(std::make_unique<State>()) {}

Profile::Profile(std::string path) : state_(std::make_unique<State>()) {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.find('\\') == std::string::npos) path = ".\\" + path;
  const std::wstring full_path = UnlimitedPathOf(path);
  state_->readable = IsRegularFile(full_path);
  state_->path = PathForTheCall(path, full_path);
}

Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, std::size_t buffer_size) const {
  if (buffer_size == 0) return {};
  const std::string fallback_text(fallback);
  if (!state_->readable) return fallback_text.substr(0, buffer_size - 1);
  const std::string section_text(section);
  const std::string key_text(key);
  std::vector<char> buffer(buffer_size);
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer_size, MAXDWORD));
  const DWORD length =
      ::GetPrivateProfileStringA(section_text.c_str(), key_text.c_str(), fallback_text.c_str(),
                                 buffer.data(), size, state_->path.c_str());
  return std::string(buffer.data(), std::min<std::size_t>(length, buffer_size - 1));
}

}  // namespace updater::platform
