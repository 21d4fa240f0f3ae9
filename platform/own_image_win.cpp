#include "platform/own_image_win.h"

namespace updater::platform {
namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The same path in the form that no length limit applies to, so that a program whose path is
// past 260 characters still finds its own file where long paths are not enabled system-wide.
std::wstring Unlimited(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

struct Image {
  std::optional<FileIdentity> identity;
  std::wstring leaf;
};

const Image& Learned() {
  static const Image image = [] {
    Image learned;
    const std::wstring path = OwnPath();
    if (path.empty()) return learned;
    learned.leaf = path.substr(path.find_last_of(L"\\/") + 1);
    const UniqueHandle file(::CreateFileW(Unlimited(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (file.Valid() && IsDiskFile(file.Get(), info)) learned.identity = IdentityOf(info);
    return learned;
  }();
  return image;
}

}  // namespace

const std::optional<FileIdentity>& OwnImage() {
  return Learned().identity;
}

const std::wstring& OwnImageLeaf() {
  return Learned().leaf;
}

}  // namespace updater::platform
