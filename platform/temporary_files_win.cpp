#include "platform/temporary_files_win.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>

namespace updater::platform {
namespace {

// Removes the file at `path` when nobody holds it open: a file that opens for deletion without
// sharing is no live run's. Only a plain file goes, not a link (nor where it leads).
void RemoveUnlessHeld(const std::wstring& path) {
  const UniqueHandle file(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !IsDiskFile(file.Get(), info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return;
  }
  DeleteOnClose(file.Get(), true);
}

std::wstring AsciiWide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

std::optional<std::string> AsciiNarrow(std::wstring_view wide) {
  std::string narrow;
  for (const wchar_t c : wide) {
    if (c > 0x7f) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  return narrow;
}

}  // namespace

std::string TemporaryName(unsigned long process_id, unsigned long number) {
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%lx-%lx%.*s", static_cast<int>(kTemporaryPrefix.size()),
                kTemporaryPrefix.data(), process_id, number,
                static_cast<int>(kTemporarySuffix.size()), kTemporarySuffix.data());
  return name;
}

std::string NewTemporaryName() {
  static std::atomic<unsigned long> counter{0};
  return TemporaryName(static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1));
}

// Read back and written again, the name must be itself: that refuses what the reading lets
// through (capitals, leading zeros or blanks, a sign, "0x", numbers too large, text after).
bool IsTemporaryName(std::string_view name) {
  const std::string terminated(name);
  unsigned long id = 0;
  unsigned long number = 0;
  return std::sscanf(terminated.c_str(), ".updater-%lx-%lx.tmp", &id, &number) == 2 &&
         TemporaryName(id, number) == name;
}

bool DeleteOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

void SweepLeftoverTemporaries(const std::wstring& folder, const std::vector<std::string>& listed) {
  WIN32_FIND_DATAW found;
  const std::wstring pattern =
      folder + AsciiWide(kTemporaryPrefix) + L"*" + AsciiWide(kTemporarySuffix);
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // A name of the generated form is ASCII: others need no closer look.
    const std::optional<std::string> ascii = AsciiNarrow(found.cFileName);
    if (!ascii) continue;
    const std::string_view name = *ascii;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsTemporaryName(name) ||
        std::any_of(listed.begin(), listed.end(), [&](const std::string& leaf) {
          return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, leaf.data(),
                                  static_cast<int>(leaf.size()), name.data(),
                                  static_cast<int>(name.size())) == CSTR_EQUAL;
        })) {
      continue;
    }
    RemoveUnlessHeld(folder + found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace updater::platform
