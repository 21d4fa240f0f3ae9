// The store: where releases live, as plain files that copy to other machines with rsync.
//
//   STORE/store.lock           held exclusively while a publish, a prune or a channel's change
//                              writes
//   STORE/objects/             payloads by content: HASH (plain), HASH.zL (packed at level L),
//                              HASH.zL.plain (empty: packing at level L did not pay)
//   STORE/releases/ID/         one release, never changed once made:
//       manifest               see server/store/manifest.h
//       label                  the studio's name for the build, when publish was given one
//       payloads/N             entry N's payload, a hard link into objects/
//       in-use                 held shared by every server process that serves the release
//   STORE/current              symbolic link "releases/ID": the "live" channel
//   STORE/channels/NAME        symbolic link "../releases/ID": any other channel
//   STORE/channels/NAME.log    the releases channel NAME served, oldest first, with the marks of
//                              rollbacks (see channel_history.h); live's is live.log
//
// The live channel is `current` itself, not a second link kept equal to it: servers and scripts
// that know no channels read it as before, and a channel changes with one rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "server/store/channel_history.h"
#include "server/store/store_error.h"

namespace updater::server {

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
  // The symbolic link that makes up the channel. Throws StoreError for a name that is no
  // channel's.
  std::filesystem::path ChannelLink(std::string_view channel) const;
  // Throws StoreError when the channel is not there yet and its name may not be a new one's: it
  // starts with '-', it is "current" (live's link) in any letter case, or it differs from a
  // channel there (live among them) only in letter case. A channel already there is taken as it
  // is named.
  void RefuseNewChannelClash(std::string_view channel) const;
  // The file that holds the channel's history.
  std::filesystem::path HistoryFile(std::string_view channel) const;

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
  // notes it in the channel's history; `rolled_back_from` marks the release a rollback leaves.
  // Throws StoreError when the history cannot be written (a full disk), the move undone.
  void MakeCurrent(std::string_view id, std::string_view channel = kLiveChannel,
                   const std::optional<std::string>& rolled_back_from = std::nullopt) const;
  // The releases the channel served, oldest first. For live in a store made before channels kept
  // a history: every release up to the current one, as far as can be known what it served. Throws
  // StoreError when the history is there but cannot be read.
  ChannelHistory History(std::string_view channel) const;

  // The release's folder, opened beneath the store without following a symbolic link. Throws
  // StoreError naming the release and the system's reason; errno stays that reason.
  platform::UniqueFd OpenRelease(std::string_view id) const;

  // Blocks until no other publish or prune writes the store, and holds that until destroyed.
  platform::UniqueFd LockForWriting() const;

 private:
  std::filesystem::path root_;
};

}  // namespace updater::server
