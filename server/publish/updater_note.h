// What a release that carries the updater itself means for the players: the updater saves a new
// copy of its own file over the running one, and the new one runs from the player's next start.
// Only the updater's own file at the top of the game folder is that: `updater.exe` (Windows) or
// `updater` (Linux), in any letter case, as the players' systems find it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "server/publish/source_walk.h"

namespace updater::server {

// Adds to `notes` a line for each of the release's files that is the updater, and to `warnings`
// where some players' updaters cannot replace themselves with it.
void NoteTheUpdater(std::span<const SourceFile> files, std::vector<std::string>& notes,
                    std::vector<std::string>& warnings);

}  // namespace updater::server
