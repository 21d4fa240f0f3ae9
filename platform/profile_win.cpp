// The profile through the system's own GetPrivateProfileStringA, which is what the game's launcher
// writes the file for. The file is looked at first: only a regular file is read, so that a pipe or
// a device of that name can never hold the program up.
#include <algorithm>
#include <vector>

#include "platform/profile.h"
#include "platform/windows_api.h"

namespace updater::platform {

struct Profile::State {
  std::string path;  // with "\" separators: the call takes a name without one from the
                     // Windows folder instead of the working folder
  bool readable = false;
};

namespace {

bool IsRegularFile(const std::string& path) {
  const UniqueHandle file(::CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return file.Valid() && ::GetFileType(file.Get()) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(file.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

Profile::Profile() : state_(std::make_unique<State>()) {}

Profile::Profile(std::string path) : state_(std::make_unique<State>()) {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.find('\\') == std::string::npos) path = ".\\" + path;
  state_->readable = IsRegularFile(path);
  state_->path = std::move(path);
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
