/*
 * Builds a release in a staging folder beside the finished ones: payloads linked in as payloads/0,
 * payloads/1 and so on, a manifest in the same order, then the optional label and origin and an
 * in-use file. The whole is synced, renamed to its id and synced again. The overload taking
 * PreparedFile only opens objects/ and passes its descriptor on to the other, which does the work.
 */
#include "server/publish/release_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/unique_fd.h"
#include "server/publish/pending_file.h"
#include "server/store/release_id.h"
#include "server/store/release_label.h"
#include "server/store/release_origin.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

// Copies the payload, for one linked too often already.
void CopyPayload(const ReleasePayload& payload, const fs::path& link) {
  UniqueFd from(RetryOnEintr([&] {
    return ::openat(payload.folder, payload.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }));
  // Read-only, as PendingFile makes its files, and O_EXCL so that an existing file is never
  // overwritten.
  UniqueFd to(RetryOnEintr(
      [&] { return ::open(link.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444); }));
  if (!from.Valid() || !to.Valid())
    throw PublishError("cannot copy to " + link.string() + ": " + std::strerror(errno));
  char buffer[65536];
  for (;;) {
    const ssize_t got = RetryOnEintr([&] { return ::read(from.Get(), buffer, sizeof buffer); });
    if (got == 0) return;
    if (got < 0 || ::write(to.Get(), buffer, static_cast<std::size_t>(got)) != got)
      throw PublishError("cannot copy to " + link.string() + ": " + std::strerror(errno));
  }
}

// Links the payload into the release; a payload linked too often already is copied instead.
void LinkPayload(const ReleasePayload& payload, const fs::path& link) {
  if (::linkat(payload.folder, payload.name.c_str(), AT_FDCWD, link.c_str(), 0) == 0) return;
  if (errno != EMLINK)
    throw PublishError("cannot link " + link.string() + ": " + std::strerror(errno));
  CopyPayload(payload, link);
}

// Flushes every file of the file system that holds `folder` to disk.
void SyncFileSystemOf(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::syncfs(fd.Get());
}

}  // namespace

std::string NextIdOf(const Store& store, std::int64_t unix_time) {
  const auto ids = store.ReleaseIds();
  return NextReleaseId(ids.empty() ? std::nullopt : std::optional<std::string>(ids.back()),
                       unix_time);
}

std::string WriteRelease(const Store& store, const std::vector<PreparedFile>& prepared,
                         std::string_view label, const std::optional<std::string>& id) {
  // Stays open until the inner WriteRelease returns: each ReleasePayload holds the bare descriptor
  // number and does not own it.
  UniqueFd objects(RetryOnEintr(
      [&] { return ::open(store.Objects().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!objects.Valid())
    throw PublishError("cannot open " + store.Objects().string() + ": " + std::strerror(errno));
  std::vector<ReleasePayload> payloads;
  payloads.reserve(prepared.size());
  for (const PreparedFile& file : prepared) {
    payloads.push_back({objects.Get(), file.object, file.entry});
  }
  return WriteRelease(store, payloads, {label, id, std::nullopt});
}

std::string WriteRelease(const Store& store, const std::vector<ReleasePayload>& payloads,
                         const ReleaseExtras& extras) {
  const fs::path staging = store.Releases() / (".new-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would make linkat fail on names that
  // exist already.
  fs::remove_all(staging);
  fs::create_directories(staging / "payloads");
  std::vector<ManifestEntry> entries;
  entries.reserve(payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The link's name is the entry's position, the only tie between a manifest entry and its
    // payload: entry 2 is served from payloads/2. Both must therefore be added in the same pass
    // and order.
    LinkPayload(payloads[i], staging / "payloads" / std::to_string(i));
    entries.push_back(payloads[i].entry);
  }
  const std::string manifest = EncodeManifest(entries);
  {
    PendingFile file(store);
    file.Write(std::as_bytes(std::span(manifest.data(), manifest.size())));
    file.Keep(staging / "manifest");
  }
  if (!extras.label.empty()) WriteReleaseLabel(staging, extras.label);
  if (extras.resigned_from) WriteResignedFrom(staging, *extras.resigned_from);
  {
    PendingFile in_use(store);
    // Nothing was written to it, so in-use is an empty file.
    in_use.Keep(staging / "in-use");
  }
  // Every payload and the manifest reach the disk before the release can become current.
  SyncFileSystemOf(store.Root());
  const std::string id = extras.id ? *extras.id : NextIdOf(store, std::time(nullptr));
  fs::rename(staging, store.Release(id));
  // The rename comes after the first sync, so it needs one of its own before the caller makes the
  // release current.
  SyncFileSystemOf(store.Root());
  return id;
}

}  // namespace updater::server
