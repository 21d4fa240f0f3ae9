// Runs many update checks at once with the updater's own client core, each into a folder of its
// own, and prints each check's outcome: its number and its last line before "Checking end.".
//
//   fetch_many PORT COUNT ROOT [FIRST]
// Folders are ROOT/client-FIRST … ROOT/client-(FIRST+COUNT-1). Loopback only (127.0.0.1).
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_window.h"
#include "update/update_check.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 4) {
    std::fprintf(stderr, "usage: fetch_many PORT COUNT ROOT [FIRST]\n");
    return 2;
  }
  const long port = std::stol(argv[1]);
  const int count = std::stoi(argv[2]);
  const std::filesystem::path root = argv[3];
  const int first = argc > 4 ? std::stoi(argv[4]) : 0;
  std::vector<std::string> outcomes(static_cast<std::size_t>(count));
  std::vector<std::thread> checks;
  for (int i = 0; i < count; ++i) {
    checks.emplace_back([&, i] {
      const auto folder = root / ("client-" + std::to_string(first + i));
      std::filesystem::create_directories(folder);
      updater::test::RecordingWindow window("127.0.0.1", port);
      updater::CheckSettings settings;
      settings.language = updater::UiLanguage::English;
      settings.unattended = false;
      settings.game_folder = std::make_shared<const updater::platform::GameFolder>(
          updater::platform::GameFolder::At(folder.string()));
      settings.timeouts = {10s, 30s, 30s};
      updater::RunUpdateCheck(window, settings);
      const auto& log = window.log;
      outcomes[static_cast<std::size_t>(i)] = log.size() >= 2 ? log[log.size() - 2] : "(no line)";
    });
  }
  for (auto& check : checks) check.join();
  for (int i = 0; i < count; ++i) {
    std::printf("client-%d %s\n", first + i, outcomes[static_cast<std::size_t>(i)].c_str());
  }
  return 0;
}
