/*
 * Finds the standard output handle and writes to it by one of two paths: UTF-16 text for a
 * console, raw bytes in a loop for anything else.
 */
#include <string>

#include "platform/standard_output.h"
#include "platform/windows_api.h"

namespace updater::platform {

std::optional<OutputHandle> ProcessOutput() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // Null means the process has no such handle, INVALID_HANDLE_VALUE that the call failed.
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return std::nullopt;
  if (::GetFileType(output) == FILE_TYPE_UNKNOWN) return std::nullopt;
  return output;
}

bool WriteAll(OutputHandle output, std::string_view bytes) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so it doubles as the test for one.
  if (::GetConsoleMode(output, &mode)) {
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                          length);
    DWORD written = 0;
    return ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace updater::platform
