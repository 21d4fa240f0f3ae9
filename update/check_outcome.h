// How one update check ended, as a launcher that asks for it learns it from the exit code.
#pragma once

namespace updater {

enum class CheckOutcome {
  // "No update needed.", or "Update complete." with every fetched file saved.
  UpToDate,
  // "Update complete.", but at least one file was not saved ("Unable to save file.").
  FilesNotSaved,
  // No connection, a broken dialogue, or a check that never came to its end.
  Failed,
};

}  // namespace updater
