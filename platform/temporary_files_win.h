// The temporary files of saves on Windows (names: temporary_files.h) and the sweep of leftovers.
// A live run holds its temporary file open without sharing from the moment it is made until it
// is in place or gone, and marks it for deletion when its last handle closes, so that a process
// ending in any way leaves nothing; a file is left only by a run that ended between taking the
// mark back and moving the file into place, or by a system that stopped (under Wine also a
// wineserver that was killed).
#pragma once

#include <string>
#include <vector>

#include "platform/temporary_files.h"
#include "platform/windows_api.h"

namespace updater::platform {

// The exact name of the generated form for a process id and a number: the prefix, the id, "-",
// the number and the suffix, both numbers in lower-case hexadecimal without leading zeros. The id
// only keeps the names of runs at the same time apart; it decides nothing in a sweep (ids are
// reused, and under Wine every fresh wineserver gives the same one). NewTemporaryName gives this
// process's id and the next number of a counter.
std::string TemporaryName(unsigned long process_id, unsigned long number);

// Whether the system deletes the file when its last handle closes, however the process holding
// it ends. False when the system refuses the change.
bool DeleteOnClose(HANDLE file, bool remove);

// Removes from `folder` (its full path, ending in "\"; in the form without a length limit,
// "\\?\C:\...", past 260 characters) each plain file (not a folder, not a link, nor where it
// leads) whose name has the exact generated form and that nobody holds open, except names in
// `listed`: the game's own files, whatever their form (compared without letter case, as the system
// finds names).
void SweepLeftoverTemporaries(const std::wstring& folder, const std::vector<std::string>& listed);

}  // namespace updater::platform
