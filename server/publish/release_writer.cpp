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

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// Links the payload into the release; a payload linked too often already is copied instead.
void LinkPayload(const fs::path& object, const fs::path& link) {
  if (::link(object.c_str(), link.c_str()) == 0) return;
  if (errno != EMLINK)
    throw PublishError("cannot link " + link.string() + ": " + std::strerror(errno));
  fs::copy_file(object, link);
}

// Flushes every file of the file system that holds `folder` to disk.
void SyncFileSystemOf(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::syncfs(fd.Get());
}

}  // namespace

std::string WriteRelease(const Store& store, const std::vector<PreparedFile>& prepared,
                         std::string_view label) {
  const fs::path staging = store.Releases() / (".new-" + std::to_string(::getpid()));
  fs::remove_all(staging);
  fs::create_directories(staging / "payloads");
  std::vector<ManifestEntry> entries;
  entries.reserve(prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    LinkPayload(store.Objects() / prepared[i].object, staging / "payloads" / std::to_string(i));
    entries.push_back(prepared[i].entry);
  }
  const std::string manifest = EncodeManifest(entries);
  {
    PendingFile file(store);
    file.Write(std::as_bytes(std::span(manifest.data(), manifest.size())));
    file.Keep(staging / "manifest");
  }
  if (!label.empty()) WriteReleaseLabel(staging, label);
  {
    PendingFile in_use(store);
    in_use.Keep(staging / "in-use");
  }
  // Every payload and the manifest reach the disk before the release can become current.
  SyncFileSystemOf(store.Root());
  const auto ids = store.ReleaseIds();
  const std::string id = NextReleaseId(
      ids.empty() ? std::nullopt : std::optional<std::string>(ids.back()), std::time(nullptr));
  fs::rename(staging, store.Release(id));
  SyncFileSystemOf(store.Root());
  return id;
}

}  // namespace updater::server
