// What one update check holds while it runs, and the two ways a check ends. Shared by the update
// check and the file fetch; private to the update client (callers use update_check.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/game_folder.h"
#include "update/check_outcome.h"
#include "update/check_settings.h"
#include "update/check_window.h"
#include "update/fetch_list.h"
#include "update/messages.h"
#include "update/release_check.h"
#include "update/tcp_client.h"
#include "update/transport.h"

namespace updater {

// How long an attended check gives the server to close after "Bye".
inline constexpr std::chrono::milliseconds kGoodbyeWait{15'000};

struct CheckSession {
  CheckSession(CheckWindow& window_in, const CheckSettings& settings_in,
               std::unique_ptr<Transport> transport);

  void Log(Msg key) { window.AppendLog(Text(key, settings.language)); }

  CheckWindow& window;
  const CheckSettings& settings;
  std::shared_ptr<const platform::GameFolder> folder;  // never null
  TcpClient connection;
  FetchList fetch_list;
  std::unique_ptr<SignedRelease> signed_release;  // with a release key only
  bool release_key_malformed = false;             // a key was given that is no key
  bool file_not_saved = false;                    // a fetched file could not be stored
  CheckOutcome outcome = CheckOutcome::Failed;    // until the check says goodbye
};

// The successful end of a dialogue: log the text, send "Bye", and (attended) give the server up to
// kGoodbyeWait to close first.
void SayGoodbye(CheckSession& session, Msg text);

// The end of every check: connection closed, Check button given back, "Checking end." logged, and
// in unattended runs the process ended.
void EndCheck(CheckSession& session);

// RunUpdateCheck over the given transport in place of a TCP connection.
void RunUpdateCheckOver(CheckWindow& window, const CheckSettings& settings,
                        std::unique_ptr<Transport> transport);

}  // namespace updater
