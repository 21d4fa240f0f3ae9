// What one update check holds while it runs, and the two ways a check ends. Shared by the update
// check and the file fetch.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/game_folder.h"
#include "update/check_window.h"
#include "update/fetch_list.h"
#include "update/messages.h"
#include "update/tcp_client.h"
#include "update/tick_clock.h"
#include "update/transfer_progress.h"

namespace updater {

// How long an attended check gives the server to close after "Bye".
inline constexpr std::chrono::milliseconds kGoodbyeWait{15'000};

struct CheckSettings {
  UiLanguage language = UiLanguage::Russian;
  bool unattended = false;
  std::string default_host = "localhost";
  TcpTimeouts timeouts;
  // The game folder that listed names are relative to; null: the working folder.
  std::shared_ptr<const platform::GameFolder> game_folder;
  TickSource tick_count = DefaultTickSource;
  // Where the fetch publishes how far the current payload has come; null: nowhere.
  TransferProgress* progress = nullptr;
};

struct CheckSession {
  CheckSession(CheckWindow& window_in, const CheckSettings& settings_in);

  void Log(Msg key) { window.AppendLog(Text(key, settings.language)); }

  CheckWindow& window;
  const CheckSettings& settings;
  std::shared_ptr<const platform::GameFolder> folder;  // never null
  TcpClient connection;
  FetchList fetch_list;
};

// The successful end of a dialogue: log the text, send "Bye", and (attended) give the server up to
// kGoodbyeWait to close first.
void SayGoodbye(CheckSession& session, Msg text);

// The end of every check: connection closed, Check button given back, "Checking end." logged, and
// in unattended runs the process ended.
void EndCheck(CheckSession& session);

}  // namespace updater
