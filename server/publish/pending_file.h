// A file written into the store under a temporary name in objects/, where it is removed unless it
// is given its name: a payload, or a release's manifest before its release folder is renamed into
// place. The same file system as every name it is given, so that the naming is one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/unique_fd.h"
#include "server/store/store.h"

namespace updater::server {

// Removed when it ends unless kept. Without `on_disk` (a dry run) nothing is made: it only counts
// the bytes written to it.
class PendingFile {
 public:
  explicit PendingFile(const Store& store, bool on_disk = true);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void Write(std::span<const std::byte> bytes);
  std::uint64_t Size() const { return size_; }
  // Renames the file to `name`; the object no longer removes it.
  void Keep(const std::filesystem::path& name);

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace updater::server
