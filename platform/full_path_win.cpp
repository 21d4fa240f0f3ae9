#include "platform/full_path_win.h"

#include <algorithm>

#include "platform/windows_api.h"

namespace updater::platform {
namespace {

constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::wstring UnlimitedPathOf(std::string_view path) {
  const std::wstring wide = Widen(path.empty() ? "." : path);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  if (full.starts_with(kLocalPrefix)) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(kUncPrefix) + full.substr(2);
  return std::wstring(kLocalPrefix) + full;
}

std::wstring WithoutUnlimitedPrefix(std::wstring_view unlimited) {
  if (unlimited.starts_with(kUncPrefix)) {
    return L"\\\\" + std::wstring(unlimited.substr(kUncPrefix.size()));
  }
  if (unlimited.starts_with(kLocalPrefix)) unlimited.remove_prefix(kLocalPrefix.size());
  return std::wstring(unlimited);
}

std::size_t CodePageLength(std::wstring_view unlimited) {
  const std::wstring path = WithoutUnlimitedPrefix(unlimited);
  if (path.empty()) return 0;
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                          nullptr, 0, nullptr, nullptr);
  return static_cast<std::size_t>(std::max(bytes, 0));
}

}  // namespace updater::platform
