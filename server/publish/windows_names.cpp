/*
 * Judges published paths by Windows' naming rules without touching a disk. WhyWindowsCannotStore
 * takes one path and has WhyNot judge each component, while NamesWindowsFolds needs all paths at
 * once, since a clash shows only between names. Both return what they find and leave it to the
 * caller whether to stop.
 */
#include "server/publish/windows_names.h"

#include <map>

#include "codecs/letter_case.h"
#include "codecs/utf8.h"
#include "platform/device_name_win.h"

namespace updater::server {
namespace {

// The name as Windows reads it for the device check: UTF-8 decoded, other bytes one by one.
std::wstring Wide(std::string_view name) {
  std::wstring wide;
  if (!codecs::IsValidUtf8(name)) {
    // The unsigned cast keeps the byte 0xE9 as 0x00E9 instead of extending its sign.
    for (const char c : name) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  }
  std::size_t length = 1;
  for (std::size_t at = 0; at < name.size(); at += length) {
    wide += static_cast<wchar_t>(codecs::DecodeUtf8At(name, at, length));
  }
  return wide;
}

// `component` must not be empty, because its last character is read; the caller skips empty ones.
std::string WhyNot(std::string_view component) {
  for (const char c : component) {
    if (c == ':') return "\":\" names a data stream on Windows";
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return std::string("Windows refuses \"") + c + "\" in a name";
    }
    if (static_cast<unsigned char>(c) < 0x20) return "Windows refuses control characters in a name";
  }
  if (component.back() == '.' || component.back() == ' ') {
    return "Windows drops a dot or a space at the end of a name";
  }
  if (platform::NamesDeviceOrStream(Wide(component))) {
    return "\"" + std::string(component) + "\" is a device's name on Windows";
  }
  return {};
}

}  // namespace

std::string WhyWindowsCannotStore(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    // The last component has no `/` after it, so the failed search is clamped to the path's end.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      std::string why = WhyNot(path.substr(start, end - start));
      if (!why.empty()) return why;
    }
    start = end + 1;
  }
  return {};
}

// `Data/a` and `data` form a group, since the second file's key equals the first one's folder key.
// `Data/a` and `data/b` do not, as folders may merge.
std::vector<std::vector<std::string>> NamesWindowsFolds(std::span<const std::string> paths) {
  // Each file's key, and each folder's key with the first path that has it as a folder.
  std::map<std::string, std::vector<std::string>> files;
  std::map<std::string, std::string> folders;
  for (const std::string& path : paths) {
    const std::string key = codecs::LetterCaseKey(path);
    files[key].push_back(path);
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      // emplace keeps the first path seen for a folder, so a group names one example.
      folders.emplace(key.substr(0, slash), path);
    }
  }
  std::vector<std::vector<std::string>> groups;
  for (auto& [key, names] : files) {
    if (const auto folder = folders.find(key); folder != folders.end()) {
      names.push_back(folder->second);
    }
    if (names.size() > 1) groups.push_back(std::move(names));
  }
  return groups;
}

}  // namespace updater::server
