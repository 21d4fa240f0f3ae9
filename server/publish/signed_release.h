// Signed releases: the studio's key and endorsements read before anything is written, the index
// (release_index.h) made for a release and kept as its first payload, and a release re-signed for
// a channel as a new release of the same files (release_origin.h says why a new one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/publish/payload_preparer.h"
#include "server/publish/signing_files.h"
#include "server/sign/release_index.h"
#include "server/sign/signing_key.h"
#include "server/store/store.h"

namespace updater::server {

// The key and the endorsement lines every index it signs carries. Throws SigningError for a key
// file or an endorsement that cannot be used (signing_key.h, endorsements.h).
struct ReleaseSigner {
  SigningKey key;
  std::vector<std::string> endorsements;

  static ReleaseSigner FromFiles(const SigningFiles& files);
};

// The highest sequence an index of the store's releases carries; 0 when none does.
std::uint64_t HighestHeldSequence(const Store& store);

// What an updater that requires the studio's signature makes of a channel's change from release
// `from` to `to` made without --sign: a warning when `from` is signed and `to` is not, or carries
// an older index (such updaters refuse it, and their players stay on `from`); nothing otherwise.
std::optional<std::string> UnsignedChangeWarning(const Store& store, std::string_view channel,
                                                 const std::optional<std::string>& from,
                                                 std::string_view to);

// The index of release `id` in `channel` listing `files`, signed at `unix_time` with the next
// number of the store's sequence, as the release's payload: kept in objects/ (the number taken)
// unless a dry run, where it is only measured with the number the next index would get. The
// caller holds the store's writing lock.
PreparedFile MakeIndexPayload(const Store& store, const ReleaseSigner& signer, std::string_view id,
                              std::string_view channel, std::int64_t unix_time,
                              const std::vector<IndexedFile>& files, bool on_disk);

// Makes a new release that serves release `id`'s files under a new index for `channel` (every
// payload read through: its content's size, SHA-256 and checksum text are what the index vouches
// for, and a payload whose content differs from its manifest line stops it), with `id`'s label;
// its id. A signed release's own index is left out, replaced. The caller holds the store's
// writing lock. Throws StoreError or SigningError, the store keeping nothing but objects.
std::string ResignRelease(const Store& store, const ReleaseSigner& signer, std::string_view id,
                          std::string_view channel);

}  // namespace updater::server
