#include "platform/rename_into_place_win.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace updater::platform {
namespace {

// The system's statuses met here (ntstatus.h does not go along with windows.h).
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);

// The rename with flags (FILE_RENAME_INFORMATION_EX, which the headers may not name), and its
// flags.
constexpr auto kRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kReplaceIfExists = 0x1;
constexpr ULONG kPosixSemantics = 0x2;

// The waits between the attempts of a replace: about a second in all.
constexpr std::array<DWORD, 6> kRetryWaitsMs = {25, 50, 100, 200, 300, 300};

std::atomic<bool> posix_refused{false};
std::atomic<bool> plain_only{false};
std::function<void(int)> retry_observer;

// The rename's information: a flags word (of which the plain form reads the first byte as its
// "replace" flag), the folder, and the name, never less than the structure itself.
struct RenameInformation {
  ULONG flags;
  HANDLE root_directory;
  ULONG name_length;
  WCHAR name[1];
};

NTSTATUS Rename(HANDLE file, HANDLE folder, const std::wstring& leaf, ULONG flags,
                FILE_INFORMATION_CLASS kind) {
  const std::size_t name_bytes = leaf.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(
      std::max(sizeof(RenameInformation), offsetof(RenameInformation, name) + name_bytes));
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->flags = flags;
  rename->root_directory = folder;
  rename->name_length = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->name, leaf.data(), name_bytes);
  IO_STATUS_BLOCK io;
  return ::NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()), kind);
}

// The replace, with POSIX semantics unless the system has refused them once.
NTSTATUS ReplaceOnce(HANDLE file, HANDLE folder, const std::wstring& leaf) {
  if (!plain_only && !posix_refused) {
    const NTSTATUS status =
        Rename(file, folder, leaf, kReplaceIfExists | kPosixSemantics, kRenameInformationEx);
    if (status != kNotImplemented && status != kInvalidInfoClass && status != kInvalidParameter &&
        status != kNotSupported) {
      return status;
    }
    posix_refused = true;
  }
  return Rename(file, folder, leaf, TRUE, FileRenameInformation);
}

// Whether the replace was refused because another process holds the old file: the system says
// so, or it denies the replace while the file itself may be deleted by this user (it opens for
// deletion, or only another opener's sharing stops that). A file this user may not delete is not
// waited for.
bool HeldByAnother(NTSTATUS status, HANDLE folder, const std::wstring& leaf) {
  if (status == kSharingViolation) return true;
  if (status != kAccessDenied) return false;
  UNICODE_STRING counted;
  counted.Length = static_cast<USHORT>(leaf.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  counted.Buffer = const_cast<wchar_t*>(leaf.data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE probe = nullptr;
  const NTSTATUS opened = ::NtCreateFile(
      &probe, DELETE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(opened)) ::CloseHandle(probe);
  return NT_SUCCESS(opened) || opened == kSharingViolation;
}

}  // namespace

NTSTATUS RenameInFolder(HANDLE file, HANDLE folder, const std::wstring& leaf) {
  return Rename(file, folder, leaf, FALSE, FileRenameInformation);
}

void ReplaceInFolder(HANDLE file, HANDLE folder, const std::wstring& leaf) {
  for (int attempt = 1;; ++attempt) {
    const NTSTATUS status = ReplaceOnce(file, folder, leaf);
    if (NT_SUCCESS(status)) return;
    const auto waits = static_cast<int>(kRetryWaitsMs.size());
    if (attempt > waits || !HeldByAnother(status, folder, leaf)) {
      throw std::system_error(static_cast<int>(::RtlNtStatusToDosError(status)),
                              std::system_category(), "rename");
    }
    if (retry_observer) retry_observer(attempt);
    ::Sleep(kRetryWaitsMs[static_cast<std::size_t>(attempt - 1)]);
  }
}

namespace rename_for_tests {

bool PosixSemanticsRefused() {
  return posix_refused;
}

void UsePlainRenameOnly(bool plain) {
  plain_only = plain;
}

void OnRetry(std::function<void(int attempt)> observer) {
  retry_observer = std::move(observer);
}

}  // namespace rename_for_tests

}  // namespace updater::platform
