// The files of a folder to publish: found below it, checked against what the protocol carries,
// and read back block by block when their payloads are made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "server/publish.h"

namespace updater::server {

struct SourceFile {
  std::filesystem::path path;
  std::string relative;  // below the source, with `/`
  std::string shown;     // the same for messages: control characters escaped
  std::string listed;
  std::uint64_t size = 0;
  bool try_packing = false;
};

// Every file below `options.source` that is published, in list order; what is left out is told in
// `warnings`. Throws PublishError naming the file the protocol cannot carry.
std::vector<SourceFile> CollectFiles(const PublishOptions& options,
                                     std::vector<std::string>& warnings);

// Reads the whole file, block by block into `buffer`; throws PublishError when it cannot be read
// or no longer has the size it was found with (changed while it was published).
void ReadSource(const SourceFile& file, std::vector<std::byte>& buffer,
                const std::function<void(std::span<const std::byte>)>& each);

// Extensions whose files are compressed already: listed plain, never tried.
bool IsPackedAlready(const std::filesystem::path& file);

}  // namespace updater::server
