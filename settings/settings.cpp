#include "settings/settings.h"

namespace updater {

ProfileFile LoadGameConfig(int folder) {
  return ProfileFile::Load(folder, kConfigFile);
}

UiLanguage ReadUiLanguage(const ProfileFile& config) {
  const std::string language = config.GetString(kConfigSection, "Language", "russ", 5);
  return language == "engl" ? UiLanguage::English : UiLanguage::Russian;
}

std::vector<std::string> ReadServerList(const ProfileFile& config) {
  std::vector<std::string> servers;
  for (int number = 0; number < kMaxServers; ++number) {
    std::string host =
        config.GetString(kConfigSection, "RemoteHost_" + std::to_string(number), "", 256);
    if (host.empty()) break;
    servers.push_back(std::move(host));
  }
  return servers;
}

std::string CommandLineOf(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}

bool IsUnattended(std::string_view command_line) {
  return command_line.find("-start") != std::string_view::npos;
}

std::string_view DefaultHost() {
  return UPDATER_DEFAULT_HOST;
}

}  // namespace updater
