// The start on a large configuration file: reading "Duskrun.cfg" and asking it for the language
// and the whole server list (999 reads), as the window does once while it is built. The file is a
// crafted 16 MiB one whose section holds some 700,000 other keys before the servers, named like
// them ("RemoteHost_" and three letters, as long as "RemoteHost_123"), so that a read that scans
// pays for comparing with all of them.
#include <benchmark/benchmark.h>

#include <string>

#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace {

std::string CraftedConfig() {
  std::string text = "[Game Options]\r\n";
  for (int i = 0; text.size() < 16 * 1024 * 1024 - 64 * 1024; ++i) {
    const char letters[] = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26),
                            static_cast<char>('a' + i / 676 % 26), '\0'};
    text += std::string("RemoteHost_") + letters + "=filler\r\n";
  }
  text += "Language=engl\r\n";
  for (int i = 0; i < 999; ++i)
    text += "RemoteHost_" + std::to_string(i) + "=host" + std::to_string(i) + ".example\r\n";
  return text;
}

void BM_StartOnLargeConfig(benchmark::State& state) {
  updater::test::TempFolder folder;
  folder.Write("Duskrun.cfg", CraftedConfig());
  const std::string path = (folder.Path() / "Duskrun.cfg").string();
  for (auto _ : state) {
    const updater::platform::Profile config = updater::LoadGameConfig(path);
    benchmark::DoNotOptimize(updater::ReadUiLanguage(config));
    const auto servers = updater::ReadServerList(config);
    if (servers.size() != 999) state.SkipWithError("the crafted file lost servers");
    benchmark::DoNotOptimize(servers.data());
  }
}
BENCHMARK(BM_StartOnLargeConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
