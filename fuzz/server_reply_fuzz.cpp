// Fuzz target of the client's reads: whatever bytes a server sends after the client's greeting
// drive one whole update check, through a connection held in memory, into a game folder that is
// emptied again after every input that left something in it.
// The check must end as every check does, with "Checking end." and the button given back. (That
// the in-memory connection and a loopback socket give the same check is an ordinary test's.)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "tests/support/memory_transport.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/check_session.h"
#include "update/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  static const updater::test::TempFolder folder;
  static const auto game = folder.Game();
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = game;
  settings.timeouts = {2s, 2s};
  updater::test::RecordingWindow window("127.0.0.1", updater::protocol::kDefaultPort);
  updater::RunUpdateCheckOver(window, settings,
                              std::make_unique<updater::test::MemoryTransport>(reply));
  if (window.log.empty() || window.log.back() != "Checking end." || !window.button_enabled)
    std::abort();
  if (!std::filesystem::is_empty(folder.Path())) {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      std::filesystem::remove_all(entry.path());
    }
  }
  return 0;
}
