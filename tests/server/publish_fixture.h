// What the publish tests share: a store's every entry as one comparable value, and update-server
// run as a studio runs it (program_run.h).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>

#include "server/store/content_key.h"
#include "tests/server/program_run.h"

namespace updater::test {

// Every entry below the store: its kind, owner, links, and its content's key or a link's target.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& store) {
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(store)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
    const std::string name = entry.path().lexically_relative(store).generic_string();
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string& shown = entries[name];
    shown = std::to_string(info.st_mode) + " " + std::to_string(info.st_nlink) + " " +
            std::to_string(info.st_uid) + " ";
    if (entry.is_symlink()) {
      shown += std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content(std::istreambuf_iterator<char>(in), {});
      server::ContentKey key;
      key.Add(std::as_bytes(std::span(content.data(), content.size())));
      shown += key.Finish();
    }
  }
  return entries;
}

}  // namespace updater::test
