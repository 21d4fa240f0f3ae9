/*
 * Loads the store's current release into an object that answers from memory and opens payload
 * files on demand. LoadCurrent opens the folder, takes a shared lock on its "in-use" file, and
 * only then reads the manifest and builds the list reply and the name index. Find turns a name
 * into an entry's index, and OpenPayload turns that index into a descriptor, both without changing
 * the release.
 */
#include "server/served_release.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "update/protocol.h"

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// A prune that removes the release between our finding it and locking it is retried this often.
constexpr int kAttempts = 5;

}  // namespace

// Each attempt starts from a fresh object, so a failed one closes its descriptors and drops its
// lock. Only failures to open, lock or check the folder are retried; a missing current release or
// an exception while reading the manifest ends the call at once.
std::shared_ptr<const ServedRelease> ServedRelease::LoadCurrent(const Store& store) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto id = store.Current();
    if (!id) throw StoreError("no release is current in " + store.Root().string());
    std::shared_ptr<ServedRelease> release(new ServedRelease);
    release->id_ = *id;
    release->published_at_ = ReleaseTime(*id).value_or(0);
    const auto folder = store.Release(*id);
    // Later opens go through this descriptor, so they stay in this release even when another
    // becomes current.
    release->folder_.Reset(
        RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!release->folder_.Valid()) continue;
    release->in_use_.Reset(RetryOnEintr(
        [&] { return ::openat(release->folder_.Get(), "in-use", O_RDONLY | O_CLOEXEC); }));
    if (!release->in_use_.Valid()) continue;
    // Waits while another process holds the lock exclusively. The lock lasts as long as in_use_
    // stays open.
    if (RetryOnEintr([&] { return ::flock(release->in_use_.Get(), LOCK_SH); }) != 0) continue;
    struct stat info {};
    // A prune held it and removed it while we waited: look at "current" again.
    if (::fstat(release->in_use_.Get(), &info) != 0 || info.st_nlink == 0) continue;

    release->entries_ = DecodeManifest(ReadWholeFile(release->folder_.Get(), "manifest"));
    std::string& reply = release->list_reply_;
    reply = protocol::Line(protocol::kListHeader);
    reply += protocol::Le32(static_cast<std::uint32_t>(release->entries_.size()));
    std::size_t longest_name = 0;
    for (std::size_t i = 0; i < release->entries_.size(); ++i) {
      const ManifestEntry& entry = release->entries_[i];
      reply += protocol::Line(entry.name);
      reply += protocol::Line(entry.checksum_text);
      // The position in entries_ is also the payload's file name, so the entries must keep the
      // manifest's order.
      release->by_name_.emplace(entry.name, i);
      longest_name = std::max(longest_name, entry.name.size());
    }
    const std::size_t longest_word =
        std::max({protocol::kHello.size(), protocol::kListRequest.size(), protocol::kGet.size(),
                  protocol::kBye.size()});
    // The longest line a client can rightly send: with a longest name of 40 bytes and shorter
    // protocol words, 40 plus the line end.
    release->longest_request_ = std::max(longest_word, longest_name) + protocol::kLineEnd.size();
    return release;
  }
  throw StoreError("the current release of " + store.Root().string() +
                   " keeps disappearing; is a prune running in a loop?");
}

// The entry pointer refers into entries_, so the caller must keep the release alive while using
// it.
std::optional<ServedRelease::Found> ServedRelease::Find(std::string_view name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return Found{found->second, &entries_[found->second]};
}

// Index 3 opens "payloads/3"; the index must come from Find, as it is not checked against
// entries_.
UniqueFd ServedRelease::OpenPayload(std::size_t index) const {
  const std::string name = "payloads/" + std::to_string(index);
  UniqueFd payload(
      RetryOnEintr([&] { return ::openat(folder_.Get(), name.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!payload.Valid()) return payload;
  struct stat info {};
  if (::fstat(payload.Get(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != entries_[index].payload_size) {
    // Zero tells the caller that the file opened but did not match the manifest; after a failed
    // open, errno still holds the system's reason.
    errno = 0;
    return {};
  }
  return payload;
}

}  // namespace updater::server
