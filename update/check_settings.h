// What a caller sets for one update check: the language of its texts, whether it runs unattended,
// the default server, the time limits, the game folder and where the download's progress goes.
#pragma once

#include <memory>
#include <string>

#include "common/ui_language.h"
#include "platform/game_folder.h"
#include "update/tcp_timeouts.h"
#include "update/tick_clock.h"
#include "update/transfer_progress.h"

namespace updater {

struct CheckSettings {
  UiLanguage language = UiLanguage::Russian;
  bool unattended = false;
  std::string default_host = "localhost";
  // The studio's public key (the 88-character base64 of its P-256 point), or empty. With a key the
  // check trusts nothing the key does not vouch for (see release_check.h); a text that is no key
  // refuses every update.
  std::string release_key;
  TcpTimeouts timeouts;
  // The game folder that listed names are relative to; null: the working folder.
  std::shared_ptr<const platform::GameFolder> game_folder;
  TickSource tick_count = DefaultTickSource;
  // Where the fetch publishes how far the current payload has come; null: nowhere. Shared with
  // whoever shows it, and kept alive by the check while it runs.
  std::shared_ptr<TransferProgress> progress;
};

}  // namespace updater
