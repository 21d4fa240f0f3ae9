#include "version/version_request.h"

#include "version/version_text.h"

namespace updater {

bool AsksForVersion(int argc, const char* const* argv) {
  return argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--version";
}

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += kVersionText;
  line += '\n';
  return line;
}

std::string UpdaterVersionLine(std::string_view default_host) {
  std::string line = VersionLine("updater");
  line.pop_back();
  line += " (default host: ";
  line += default_host;
  line += ")\n";
  return line;
}

}  // namespace updater
