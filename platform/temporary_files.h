// The temporary files of saves, by name: a save writes its new file under a name of this form
// beside its target and renames it into place within moments, so a file of that form that no
// live run holds is a leftover of a run that ended on the way, for a later run to sweep. Only a
// name of the exact generated form ever counts as one: a player's ".updater-notes.tmp" is not.
//
// The part between prefix and suffix is made per system (temporary_files_posix.cpp,
// temporary_files_win.cpp), and so is the sweep (temporary_files_posix.h, temporary_files_win.h).
#pragma once

#include <string>
#include <string_view>

namespace updater::platform {

inline constexpr std::string_view kTemporaryPrefix = ".updater-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// A fresh name of the generated form, for one attempt to make a temporary file (the attempt may
// find the name taken and ask again). Any thread.
std::string NewTemporaryName();

// Whether `name` (a folder entry's name, no path) has exactly the generated form, letter case
// included.
bool IsTemporaryName(std::string_view name);

}  // namespace updater::platform
