/*
 * Turns the release a channel points at into one immutable object that connections share.
 * LoadCurrent finds the release, locks its "in-use" file, and only then reads the manifest and
 * builds the list reply, the name index and the empty descriptor slots. After that a request runs
 * from Find, which gives an index, to OpenPayload, which takes that index. The slots are the only
 * state that changes after loading, and they are atomic because connections on several threads
 * fill them.
 */
#include "server/serve/served_release.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/store/payload_check.h"
#include "server/store/release_files.h"
#include "server/store/release_id.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// A prune that removes the release between our finding it and locking it is retried this often.
constexpr int kAttempts = 5;

}  // namespace

std::shared_ptr<const ServedRelease> ServedRelease::LoadCurrent(const Store& store,
                                                                std::string_view channel,
                                                                std::size_t keep_open) {
  const std::string link = store.ChannelLink(channel).string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto id = store.Current(channel);
    if (!id) {
      throw StoreError("no release is current in " + store.Root().string() +
                       (channel == kLiveChannel ? "" : " for channel " + std::string(channel)));
    }
    // Each attempt starts with a fresh object, so a `continue` also closes the "in-use" descriptor
    // and drops any lock taken on it.
    std::shared_ptr<ServedRelease> release(new ServedRelease);
    release->id_ = *id;
    release->published_at_ = ReleaseTime(*id).value_or(0);
    UniqueFd folder;
    try {
      folder = store.OpenRelease(*id);
    } catch (const StoreError& error) {
      // Gone between reading the link and opening it: a prune; a link that still names it is
      // broken.
      if (errno == ENOENT && store.Current(channel) != id) continue;
      throw StoreError(link + " names a release that cannot be served: " + error.what());
    }
    release->in_use_.Reset(RetryOnEintr(
        [&] { return ::openat(folder.Get(), "in-use", O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!release->in_use_.Valid()) {
      if (errno == ENOENT) continue;
      throw StoreError("release " + *id + ": cannot open in-use: " + std::strerror(errno));
    }
    // The lock belongs to the open file, so it succeeds even on one already unlinked; that is why
    // the link count is checked after it and not before.
    if (RetryOnEintr([&] { return ::flock(release->in_use_.Get(), LOCK_SH); }) != 0) continue;
    struct stat info {};
    // A prune held it and removed it while we waited: look at the link again.
    if (::fstat(release->in_use_.Get(), &info) != 0 || info.st_nlink == 0) continue;

    ReleaseFiles files = ReadReleaseCheckingPayloads(folder.Get(), *id);
    release->payloads_ = std::move(files.payloads);
    release->entries_ = std::move(files.entries);
    release->label_ = std::move(files.label);
    std::string& reply = release->list_reply_;
    reply = protocol::Line(protocol::kListHeader);
    reply += protocol::Le32(static_cast<std::uint32_t>(release->entries_.size()));
    std::size_t longest_name = 0;
    for (std::size_t i = 0; i < release->entries_.size(); ++i) {
      const ManifestEntry& entry = release->entries_[i];
      reply += protocol::Line(entry.name);
      reply += protocol::Line(entry.checksum_text);
      // The key is a view of the entry's name, not a copy, so the entries must stay unchanged from
      // here on. A name listed twice keeps its first index.
      release->by_name_.emplace(entry.name, i);
      longest_name = std::max(longest_name, entry.name.size());
    }
    const std::size_t longest_word =
        std::max({protocol::kHello.size(), protocol::kListRequest.size(), protocol::kGet.size(),
                  protocol::kBye.size()});
    release->longest_request_ = std::max(longest_word, longest_name) + protocol::kLineEnd.size();
    // Slots go to the first entries in list order: with 10 entries and `keep_open` 4, indexes 0 to
    // 3 are kept and 4 to 9 are opened anew on each call.
    release->kept_count_ = std::min(release->entries_.size(), keep_open);
    release->kept_ = std::make_unique<std::atomic<int>[]>(release->kept_count_);
    // Zero is a valid descriptor, so an empty slot has to be marked with -1.
    for (std::size_t i = 0; i < release->kept_count_; ++i) release->kept_[i].store(-1);
    return release;
  }
  throw StoreError("the release " + link +
                   " names keeps disappearing; is a prune running in a loop?");
}

// The pointer returned leads into this release's entries, so the caller must hold the release
// while using it.
std::optional<ServedRelease::Found> ServedRelease::Find(std::string_view name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return Found{found->second, &entries_[found->second]};
}

// A kept PayloadFile does not own its descriptor, so none may be used after this.
ServedRelease::~ServedRelease() {
  for (std::size_t i = 0; i < kept_count_; ++i) {
    const int fd = kept_[i].load(std::memory_order_relaxed);
    if (fd >= 0) ::close(fd);
  }
}

PayloadFile ServedRelease::OpenPayload(std::size_t index) const {
  if (index >= kept_count_) {
    return PayloadFile::Own(
        server::OpenPayload(payloads_.Get(), index, entries_[index].payload_size));
  }
  int kept = kept_[index].load(std::memory_order_acquire);
  if (kept >= 0) return PayloadFile::Kept(kept);
  UniqueFd opened = server::OpenPayload(payloads_.Get(), index, entries_[index].payload_size);
  // Nothing is stored on failure, so the next request for this payload tries to open it again.
  if (!opened.Valid()) return {};
  // Two connections may open it at once: the first to keep it wins, the other's closes.
  if (kept_[index].compare_exchange_strong(kept, opened.Get(), std::memory_order_acq_rel))
    return PayloadFile::Kept(opened.Release());
  // The failed exchange has written the winner's descriptor into `kept`.
  return PayloadFile::Kept(kept);
}

}  // namespace updater::server
