#include "settings/settings.h"

namespace updater {

platform::Profile LoadGameConfig(const std::string& path) {
  return platform::Profile(path);
}

UiLanguage ReadUiLanguage(const platform::Profile& config) {
  const std::string language =
      config.GetString(kConfigSection, "Language", "russ", kLanguageBuffer);
  return language == "engl" ? UiLanguage::English : UiLanguage::Russian;
}

std::vector<std::string> ReadServerList(const platform::Profile& config) {
  std::vector<std::string> servers;
  for (int number = 0; number < kMaxServers; ++number) {
    std::string host =
        config.GetString(kConfigSection, "RemoteHost_" + std::to_string(number), "", kHostBuffer);
    if (host.empty()) break;
    servers.push_back(std::move(host));
  }
  return servers;
}

bool IsUnattended(std::string_view command_line) {
  return command_line.find("-start") != std::string_view::npos;
}

bool AsksForExitStatus(std::string_view command_line) {
  return command_line.find("-exit-status") != std::string_view::npos;
}

std::string_view DefaultHost() {
  return UPDATER_DEFAULT_HOST;
}

std::string_view ReleasePublicKey() {
  return UPDATER_RELEASE_KEY;
}

}  // namespace updater
