// The store: where releases live, as plain files that copy to other machines with rsync.
//
//   STORE/store.lock           held exclusively while a publish or a prune writes
//   STORE/objects/             payloads by content: HASH (plain), HASH.zL (packed at level L),
//                              HASH.zL.plain (empty: packing at level L did not pay)
//   STORE/releases/ID/         one release, never changed once made:
//       manifest               "K SIZE CHECKSUM NAME" lines (K: P plain, Z packed), list order
//       payloads/N             entry N's payload, a hard link into objects/
//       in-use                 held shared by every server process that serves the release
//   STORE/current              symbolic link "releases/ID", replaced by a rename
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace updater::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ManifestEntry {
  std::string name;           // as listed, exactly
  std::string checksum_text;  // "%u" of the file's CRC-32
  bool packed = false;
  std::uint32_t payload_size = 0;
};

inline constexpr std::string_view kManifestHeader = "update-server release 1";

class Store {
 public:
  explicit Store(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Objects() const { return root_ / "objects"; }
  std::filesystem::path Releases() const { return root_ / "releases"; }
  std::filesystem::path Release(std::string_view id) const { return Releases() / std::string(id); }

  // Makes the folders of an empty store; nothing changes in an existing one.
  void Create() const;

  // The release ids, oldest first (ids sort by the order they were made in).
  std::vector<std::string> ReleaseIds() const;
  // The current release's id; nothing when none was published yet.
  std::optional<std::string> Current() const;
  // Makes the release current in one step: a new link renamed over the old one.
  void MakeCurrent(std::string_view id) const;

  // Blocks until no other publish or prune writes the store, and holds that until destroyed.
  platform::UniqueFd LockForWriting() const;

 private:
  std::filesystem::path root_;
};

// A release id after `previous` (the newest one, if any), made at `unix_time`.
std::string NextReleaseId(const std::optional<std::string>& previous, std::int64_t unix_time);
// When the release was made, from its id; nothing for an id of another shape.
std::optional<std::int64_t> ReleaseTime(std::string_view id);

std::string EncodeManifest(const std::vector<ManifestEntry>& entries);
// Throws StoreError for text that no publish wrote.
std::vector<ManifestEntry> DecodeManifest(std::string_view text);

// The whole file; throws StoreError naming it when it cannot be read.
std::string ReadWholeFile(int directory_fd, const std::string& name);

}  // namespace updater::server
