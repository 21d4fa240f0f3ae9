/*
 * Reads the language and server list from the game's configuration, looks for switches in the
 * command line, and passes on the built-in brand values. The configuration readers work on a
 * Profile the caller has loaded, while the brand accessors need no setup.
 */
#include "settings/settings.h"

#include "settings/brand_field.h"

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
    // A gap ends the list: with RemoteHost_0 and RemoteHost_2 set, only the first is returned.
    if (host.empty()) break;
    servers.push_back(std::move(host));
  }
  return servers;
}

bool IsUnattended(std::string_view command_line) {
  // This is a plain substring search, so "-started" matches too.
  return command_line.find("-start") != std::string_view::npos;
}

bool AsksForExitStatus(std::string_view command_line) {
  return command_line.find("-exit-status") != std::string_view::npos;
}

// The view points into the cached reading, so it stays valid after the call.
std::string_view DefaultHost() {
  return brand::BuiltInBrand().host;
}

std::string_view ReleasePublicKey() {
  return brand::BuiltInBrand().release_key;
}

std::string_view BrandFieldProblem() {
  return brand::BuiltInBrand().problem;
}

std::string BrandFieldMessage(std::string_view problem) {
  return "this program's built-in settings (its default server) are damaged: " +
         std::string(problem) +
         ". It does not start; get the updater again from the game's publisher.";
}

}  // namespace updater
