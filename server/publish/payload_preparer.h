// The payloads in the store's objects/, named by content: a source file's payload is taken from
// there when an earlier publish made it, and packed or copied there otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/publish/source_walk.h"
#include "server/store/store.h"

namespace updater::server {

struct PreparedFile {
  std::string object;  // the payload's name in objects/
  ManifestEntry entry;
  bool packed_now = false;
  std::uint64_t stored_now = 0;
};

// Files up to this size are read once, into memory, for their key, checksum and payload; larger
// ones are read again for the payload (their key checked again), so that a thread holds at most
// this much of a file.
inline constexpr std::uint64_t kReadOnceUpTo = 16 * 1024 * 1024;

// Each file's payload, in the order of the source's files, made on `threads` threads; packed at
// zlib's `level` where that makes the download a tenth smaller at least. Without `on_disk`
// (a dry run) new payloads are made only to be measured: the store is only read.
std::vector<PreparedFile> PreparePayloads(const Store& store, const SourceFolder& source, int level,
                                          unsigned threads, bool on_disk);

}  // namespace updater::server
