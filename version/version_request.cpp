/*
 * Recognises the version request and builds its answer; a null argv[1] is ruled out before a
 * string_view is made from it.
 */
#include "version/version_request.h"

#include "project_version.h"

namespace updater {

bool AsksForVersion(int argc, const char* const* argv) {
  return argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--version";
}

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += UPDATER_VERSION_TEXT;
  line += '\n';
  return line;
}

}  // namespace updater
