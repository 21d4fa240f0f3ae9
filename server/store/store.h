// The store: where releases live, as plain files that copy to other machines with rsync.
//
//   STORE/store.lock           held exclusively while a publish, a prune or a channel's change
//                              writes
//   STORE/objects/             payloads by content: HASH (plain), HASH.zL (packed at level L),
//                              HASH.zL.plain (empty: packing at level L did not pay)
//   STORE/releases/ID/         one release, never changed once made:
//       manifest               see server/manifest.h
//       payloads/N             entry N's payload, a hard link into objects/
//       in-use                 held shared by every server process that serves the release
//   STORE/current              symbolic link "releases/ID": the "live" channel
//   STORE/channels/NAME        symbolic link "../releases/ID": any other channel
//   STORE/channels/NAME.log    the releases channel NAME pointed at, one id a line, oldest first
//
// The live channel is `current` itself, not a second link kept equal to it: servers and scripts
// that know no channels read it as before, and a channel changes with one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "platform/unique_fd.h"
#include "server/store/manifest.h"

namespace updater::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kLiveChannel = "live";
// A channel's name: 1 to 64 ASCII letters, digits, '-' and '_'.
bool IsChannelName(std::string_view name);

class Store {
 public:
  explicit Store(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Objects() const { return root_ / "objects"; }
  std::filesystem::path Releases() const { return root_ / "releases"; }
  std::filesystem::path Release(std::string_view id) const { return Releases() / std::string(id); }
  // The symbolic link that makes up the channel.
  std::filesystem::path ChannelLink(std::string_view channel) const;

  // Makes the folders of an empty store; nothing changes in an existing one.
  void Create() const;

  // The release a channel's link text names ("releases/ID" for live, "../releases/ID" for the
  // others); nothing when it names none of this store's.
  static std::optional<std::string> ReleaseOfLink(std::string_view channel,
                                                  const std::string& target);

  // The release ids, oldest first (ids sort by the order they were made in).
  std::vector<std::string> ReleaseIds() const;
  // The release the channel points at; nothing when it points at none yet. Throws StoreError for
  // a link that names no release of this store (it leads elsewhere) or a channel name that is not
  // one.
  std::optional<std::string> Current(std::string_view channel = kLiveChannel) const;
  // Points the channel at the release in one step (a new link renamed over the old one), and
  // notes it in the channel's log.
  void MakeCurrent(std::string_view id, std::string_view channel = kLiveChannel) const;
  // The releases the channel pointed at, oldest first, as its log holds them (empty for a store
  // made before channels kept one).
  std::vector<std::string> History(std::string_view channel) const;

  // The release's folder, opened beneath the store without following a symbolic link. Throws
  // StoreError naming the release and the system's reason; errno stays that reason.
  platform::UniqueFd OpenRelease(std::string_view id) const;

  // Blocks until no other publish or prune writes the store, and holds that until destroyed.
  platform::UniqueFd LockForWriting() const;

 private:
  std::filesystem::path root_;
};

// A release's files as a server or a check reads them: the manifest decoded and every payload
// there, a plain file (never a link) of the listed size.
struct ReleaseFiles {
  platform::UniqueFd payloads;  // the payloads/ folder
  std::vector<ManifestEntry> entries;
};
// Throws StoreError naming the release, the manifest's line or the payload, and errno.
ReleaseFiles ReadRelease(int release_folder, std::string_view id);
// The manifest decoded and the payloads folder opened, no payload looked at; throws as above.
ReleaseFiles OpenReleaseFiles(int release_folder, std::string_view id);
// "release ID: payloads/N (NAME, manifest line L)", for messages.
std::string PayloadName(std::string_view id, std::size_t index, const ManifestEntry& entry);
// What is wrong with entry `index`'s payload file (missing, a link or no plain file, another size
// than listed); empty when nothing is. `info` is the file's, unfollowed.
std::string PayloadProblem(int payloads_folder, std::size_t index, const ManifestEntry& entry,
                           struct stat& info);
// Opens a payload for reading without following a link. An invalid descriptor when it cannot be
// opened (errno tells why) or is not a plain file of `size` bytes (errno is then 0).
platform::UniqueFd OpenPayload(int payloads_folder, std::size_t index, std::uint64_t size);

// A release id after `previous` (the newest one, if any), made at `unix_time`.
std::string NextReleaseId(const std::optional<std::string>& previous, std::int64_t unix_time);
// When the release was made, from its id; nothing for an id of another shape.
std::optional<std::int64_t> ReleaseTime(std::string_view id);

// The whole file, opened without following a link; throws StoreError naming it when it cannot be
// read.
std::string ReadWholeFile(int directory_fd, const std::string& name);

}  // namespace updater::server
