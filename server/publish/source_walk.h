// The files of a folder to publish: found below it, checked against what the protocol carries and
// what a Windows player's disk can hold, and read back block by block when their payloads are
// made. Nothing outside the folder is ever read: a link is followed only while it stays inside,
// and every file is opened beneath the folder, so a link swapped in during the publish cannot
// lead out either. Only regular files are read, and a pipe swapped in cannot block the read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/publish/publish.h"

namespace updater::server {

struct SourceFile {
  std::string relative;  // below the source, with `/`
  std::string shown;     // the same for messages: control characters escaped
  std::string listed;
  std::uint64_t size = 0;
  bool try_packing = false;
  bool through_link = false;  // found as a link to a file inside the source
};

class SourceFolder {
 public:
  // Walks `options.source`, leaving out the store when it lies inside; what is left out is told in
  // `warnings`. Throws PublishError naming the file or folder that stops the publish.
  SourceFolder(const PublishOptions& options, std::vector<std::string>& warnings);

  // Every file that is published, in list order.
  const std::vector<SourceFile>& Files() const { return files_; }

  // Reads the whole file, block by block into `buffer`; throws PublishError when it cannot be
  // read, is no longer a regular file, or no longer has the size it was found with.
  void Read(const SourceFile& file, std::vector<std::byte>& buffer,
            const std::function<void(std::span<const std::byte>)>& each) const;
  // Reads the whole file into `content` at once, with the same refusals.
  void ReadWhole(const SourceFile& file, std::vector<std::byte>& content) const;

 private:
  platform::UniqueFd Open(const SourceFile& file) const;

  platform::UniqueFd root_;
  std::vector<SourceFile> files_;
};

// Extensions whose files are compressed already: listed plain, never tried.
bool IsPackedAlready(const std::filesystem::path& file);

}  // namespace updater::server
