// One whole update check against an update server: connect, greet, receive the list of files with
// their checksums, compare each with the local file, and either say goodbye ("No update needed.")
// or fetch what differs. Every outcome ends in EndCheck: connection closed, Check button given
// back, "Checking end." logged, and in unattended runs the process ended.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/check_window.h"
#include "update/messages.h"
#include "update/tcp_client.h"
#include "update/tick_clock.h"

namespace updater {

inline constexpr long kDefaultPort = 4040;
inline constexpr std::chrono::milliseconds kGoodbyeWait{15'000};

struct CheckSettings {
  UiLanguage language = UiLanguage::Russian;
  bool unattended = false;
  std::string default_host = "localhost";
  TcpTimeouts timeouts;
  // The game folder that listed names are relative to; AT_FDCWD is the working folder.
  int work_folder = AT_FDCWD;
  TickSource tick_count = TickCount;
};

// The names to fetch, exactly as the server listed them, in list order.
using FetchList = std::vector<std::string>;

// What one check holds while it runs.
struct CheckSession {
  CheckSession(CheckWindow& window_in, const CheckSettings& settings_in)
      : window(window_in), settings(settings_in), connection(settings_in.timeouts) {}

  void Log(Msg key) { window.AppendLog(Text(key, settings.language)); }

  CheckWindow& window;
  const CheckSettings& settings;
  TcpClient connection;
  FetchList fetch_list;
};

void RunUpdateCheck(CheckWindow& window, const CheckSettings& settings);

// The successful end of a dialogue: log the text, send "Bye", and (attended) give the server up to
// kGoodbyeWait to close first.
void SayGoodbye(CheckSession& session, Msg text);

// The end of every check.
void EndCheck(CheckSession& session);

// Whether the local file of a listed name is missing, unreadable, or differs from the server's
// checksum text (compared byte for byte with "%u" of the local checksum).
bool NeedsFetch(int work_folder, std::string_view name, std::string_view checksum_text);

}  // namespace updater
