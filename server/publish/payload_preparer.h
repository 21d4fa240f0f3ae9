// The payloads in the store's objects/, named by content: a source file's payload is taken from
// there when an earlier publish made it, and packed or copied there otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/publish/source_walk.h"
#include "server/store/store.h"

namespace updater::server {

struct PreparedFile {
  std::string object;  // the payload's name in objects/
  ManifestEntry entry;
  bool packed_now = false;
  std::uint64_t stored_now = 0;
};

// Each file's payload, in the order of the source's files, made on `threads` threads; packed at
// zlib's `level` where that makes the download a tenth smaller at least. Without `on_disk`
// (a dry run) new payloads are made only to be measured: the store is only read.
std::vector<PreparedFile> PrepareAll(const Store& store, const SourceFolder& source, int level,
                                     unsigned threads, bool on_disk);

// A file being written into objects/: removed unless it is given its name. Without `on_disk` it
// only counts the bytes written to it.
class NewObject {
 public:
  explicit NewObject(const Store& store, bool on_disk = true);
  ~NewObject();
  NewObject(const NewObject&) = delete;
  NewObject& operator=(const NewObject&) = delete;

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
