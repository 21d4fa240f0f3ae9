// update-server brand: hands its command line to the brand tool (server/brand/brand.py), which
// rewrites the players' packages. The tool lies beside the program's tree, in
// ../share/update-server/ from the folder of the running program: where the package installs it
// (/usr/share/update-server) and where the build copies it, so both run the same file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "server/commands.h"

namespace updater::server {

int RunBrand(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "update-server brand: cannot find its own program: %s\n",
                 error.message().c_str());
    return 1;
  }
  const std::string tool =
      (program.parent_path().parent_path() / "share" / "update-server" / "brand.py").string();
  if (!std::filesystem::is_regular_file(tool, error)) {
    std::fprintf(stderr, "update-server brand: its tool %s is missing (reinstall update-server)\n",
                 tool.c_str());
    return 1;
  }
  std::vector<char*> arguments{const_cast<char*>("python3"), const_cast<char*>(tool.c_str())};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execvp("python3", arguments.data());
  std::fprintf(stderr, "update-server brand: cannot run python3 %s: %s (it needs python3)\n",
               tool.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace updater::server
