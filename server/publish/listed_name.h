// The name a published file is listed under: its path below the published folder with `\` between
// folders, as a Windows server names it, in the bytes the players' updater will use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::server {

enum class NameBytes {
  AsOnDisk,     // the bytes of the name on disk, unchanged
  Windows1251,  // UTF-8 on disk, listed in Windows-1251 for clients on Russian Windows
};

struct ListedName {
  std::string name;     // the listed bytes, when the name can be listed
  std::string problem;  // why not, otherwise
};

// `relative_path` is the path below the published folder with `/` between folders.
ListedName MakeListedName(std::string_view relative_path, NameBytes bytes);

// Whether the listed name is the configuration file every player's updater reads in the game
// folder.
bool IsGameConfiguration(std::string_view listed_name);

}  // namespace updater::server
