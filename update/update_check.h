// One whole update check against an update server: connect, greet, receive the list of files with
// their checksums, compare each with the local file, and either say goodbye ("No update needed.")
// or fetch what differs. Every outcome ends in EndCheck.
#pragma once

#include <memory>
#include <string_view>

#include "platform/game_folder.h"
#include "update/check_settings.h"
#include "update/check_window.h"

namespace updater {

void RunUpdateCheck(CheckWindow& window, const CheckSettings& settings);

// Runs the check on a worker thread of its own, which nothing waits for; the window and the
// settings' progress are kept alive by it. False when no thread could be started (nothing runs
// then).
bool StartUpdateCheck(std::shared_ptr<CheckWindow> window, CheckSettings settings);

// Whether the local file of a listed name is missing, unreadable, or differs from the server's
// checksum text (compared byte for byte with "%u" of the local checksum).
bool NeedsFetch(const platform::GameFolder& folder, std::string_view name,
                std::string_view checksum_text);

}  // namespace updater
