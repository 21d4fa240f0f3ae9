// Putting a whole file in place on Windows: the rename of an open file to a name in a folder that
// is held open, never by path. A replace uses POSIX semantics where the system offers them
// (Windows 10 1709 and later), so that a reader holding the old file with delete sharing, as
// scanners and indexers open files, does not stop it; elsewhere it is the plain rename. While
// another process holds the old file so that it cannot be replaced, the replace is tried again a
// few times over at most about a second (such a hold is short), then given up.
#pragma once

#include <functional>
#include <string>

#include "platform/windows_api.h"

#include <winternl.h>

namespace updater::platform {

// Gives the open `file` (opened with DELETE access) the name `leaf` in `folder`, without
// replacing a file of that name: the system's status.
NTSTATUS RenameInFolder(HANDLE file, HANDLE folder, const std::wstring& leaf);

// Gives the open `file` the name `leaf` in `folder`, replacing a file of that name, as the header
// says. Throws std::system_error ("rename") when it is not done; the old file then stays.
void ReplaceInFolder(HANDLE file, HANDLE folder, const std::wstring& leaf);

// For tests: the paths that cannot be chosen from outside.
namespace rename_for_tests {

// Whether a replace has found POSIX semantics refused by this system in this process.
bool PosixSemanticsRefused();

// Makes every replace take the plain rename, as on a system without POSIX semantics.
void UsePlainRenameOnly(bool plain_only);

// Called after each attempt that is to be tried again, with its number (1 for the first), before
// the wait; an empty function for none. Not for use while saves run on other threads.
void OnRetry(std::function<void(int attempt)> observer);

}  // namespace rename_for_tests

}  // namespace updater::platform
