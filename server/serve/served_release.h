// A release as the server holds it while it serves it: the list reply encoded once, the names to
// look up, the release's folder and the first payloads asked for kept open. While the object lives,
// the release's "in-use" file is held shared, so no prune removes the release under a connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"
#include "server/store/manifest.h"
#include "server/store/store.h"

namespace updater::server {

// A payload's descriptor: the release's own, kept open while the release is served, or one of
// its own for a payload past those the release keeps. Read it at explicit offsets only (pread,
// sendfile with an offset): a kept descriptor is shared by every connection sending that file.
class PayloadFile {
 public:
  PayloadFile() = default;
  static PayloadFile Kept(int fd) {
    PayloadFile file;
    file.kept_ = fd;
    return file;
  }
  static PayloadFile Own(platform::UniqueFd fd) {
    PayloadFile file;
    file.own_ = std::move(fd);
    return file;
  }
  int Get() const { return kept_ >= 0 ? kept_ : own_.Get(); }
  bool Valid() const { return Get() >= 0; }
  void Reset() {
    kept_ = -1;
    own_.Reset();
  }

 private:
  int kept_ = -1;
  platform::UniqueFd own_;
};

class ServedRelease {
 public:
  ~ServedRelease();
  ServedRelease(const ServedRelease&) = delete;
  ServedRelease& operator=(const ServedRelease&) = delete;

  // The release the channel points at. Throws StoreError when there is none, or it cannot be
  // read, or a payload is missing or has another size than listed.
  // `keep_open` payloads at most, the first asked for, stay open while it is served: opening,
  // checking and closing a file for each request is half the system calls of a small file's.
  static std::shared_ptr<const ServedRelease> LoadCurrent(const Store& store,
                                                          std::string_view channel = kLiveChannel,
                                                          std::size_t keep_open = 0);

  const std::string& Id() const { return id_; }
  std::int64_t PublishedAt() const { return published_at_; }
  std::size_t FileCount() const { return entries_.size(); }
  const std::string& Label() const { return label_; }  // empty when the release has none

  // "Take hashes list", the file count and every entry, ready to send.
  std::string_view ListReply() const { return list_reply_; }

  // The entry listed under exactly this name; nothing for a name the list does not hold.
  struct Found {
    std::size_t index;
    const ManifestEntry* entry;
  };
  std::optional<Found> Find(std::string_view name) const;

  // The longest line a client can send that this release accepts, CR LF included.
  std::size_t LongestRequest() const { return longest_request_; }

  // Entry `index`'s payload for reading, opened following no link (once, for a kept one). An
  // invalid descriptor when it cannot be opened (errno tells why) or is not a plain file of the
  // listed size (errno is then 0: the store is damaged). Safe from any thread.
  PayloadFile OpenPayload(std::size_t index) const;

 private:
  ServedRelease() = default;

  std::string id_;
  std::int64_t published_at_ = 0;
  std::string label_;
  platform::UniqueFd payloads_;
  platform::UniqueFd in_use_;
  std::vector<ManifestEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> by_name_;
  std::string list_reply_;
  std::size_t longest_request_ = 0;
  // The kept payloads' descriptors by entry, -1 until first asked for.
  std::unique_ptr<std::atomic<int>[]> kept_;
  std::size_t kept_count_ = 0;
};

}  // namespace updater::server
