// Names a Windows player's disk cannot hold as the list has them: two names that Windows takes
// for one file (it ignores letter case, by its own table), and names it cannot store at all (a
// device, a data stream, a character or an ending it refuses). Paths are below the published
// folder, with `/` between folders, in the bytes on disk.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

// Why Windows cannot store a file under `path`; empty when it can. Every component counts.
std::string WhyWindowsCannotStore(std::string_view path);

// The groups of paths (two or more each) that Windows takes for one name, each in the order
// given: files whose names differ in letter case alone, or a file whose name is, to Windows,
// a folder of another file's path.
std::vector<std::vector<std::string>> NamesWindowsFolds(std::span<const std::string> paths);

}  // namespace updater::server
