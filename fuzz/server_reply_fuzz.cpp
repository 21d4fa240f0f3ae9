// Fuzz target of the client's reads: whatever bytes a server sends after the client's greeting
// drive one whole update check, through a connection held in memory, into a game folder that is
// emptied again after every input.
// The check must end as every check does, with "Checking end." and the button given back. (That
// the in-memory connection and a loopback socket give the same check is an ordinary test's.)
//
// The folder lies in memory (/dev/shm) where there is one: the saves take the same steps as on a
// disk, without a journal's and a disk's cost for each file made and removed. Each input gets a
// game folder of its own, as each check of the program does, so that no input finds what an
// earlier one left in it (folders already swept, names kept).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "fuzz/emptied_folder.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_window.h"
#include "update/check_session.h"
#include "update/protocol.h"

namespace {

std::filesystem::path FolderBase() {
  const std::filesystem::path in_memory = "/dev/shm";
  std::error_code ignored;
  return std::filesystem::is_directory(in_memory, ignored) ? in_memory
                                                           : std::filesystem::temp_directory_path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  static const updater::fuzz::EmptiedFolder folder(FolderBase());
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = folder.Folder().Game();
  settings.timeouts = {2s, 2s};
  updater::test::RecordingWindow window("127.0.0.1", updater::protocol::kDefaultPort);
  updater::RunUpdateCheckOver(window, settings,
                              std::make_unique<updater::test::MemoryTransport>(reply));
  if (window.log.empty() || window.log.back() != "Checking end." || !window.button_enabled)
    std::abort();
  folder.Empty();
  return 0;
}
