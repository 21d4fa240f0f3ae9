// Fuzz target of the client's reads: whatever bytes a server sends after the client's greeting
// drive one whole update check against a scripted peer on a loopback socket, into a fresh game
// folder. The check must end as every check does, with "Checking end." and the button given back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  updater::test::TempFolder folder;
  updater::test::ScriptPeer peer;
  peer.Send(reply).Close();
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = folder.Game();
  settings.timeouts = {2s, 2s};
  updater::test::RecordingWindow window("127.0.0.1", peer.Port());
  peer.Start();
  updater::RunUpdateCheck(window, settings);
  if (window.log.empty() || window.log.back() != "Checking end." || !window.button_enabled)
    std::abort();
  return 0;
}
