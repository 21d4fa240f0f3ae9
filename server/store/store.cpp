/*
 * Gives access to the store's folders: it creates them, lists releases, opens one without
 * following links below the root, and hands out the writing lock. Descriptors are returned as
 * owners, so a release stays open, or the lock held, as long as the caller keeps the result.
 */
#include "server/store/store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "server/store/release_id.h"

namespace updater::server {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

void Store::Create() const {
  fs::create_directories(Objects());
  fs::create_directories(Releases());
}

std::vector<std::string> Store::ReleaseIds() const {
  std::vector<std::string> ids;
  std::error_code error;
  // With the error code, a releases folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(Releases(), error)) {
    const std::string name = entry.path().filename().string();
    if (IsReleaseId(name)) ids.push_back(name);
  }
  // Callers rely on this order: prune takes the last ids as the newest, and others search the list
  // with binary_search.
  std::sort(ids.begin(), ids.end());
  return ids;
}

UniqueFd Store::OpenRelease(std::string_view id) const {
  const std::string release = "release " + std::string(id) + ": cannot open ";
  if (!IsReleaseId(id)) {
    // No system call has failed here, so errno is set by hand to go with the SystemStoreError.
    errno = EINVAL;
    throw SystemStoreError(release + "it: not a release id");
  }
  // The store's own folders are never links; the root may be (where the operator put it).
  UniqueFd releases(RetryOnEintr(
      [&] { return ::open(Releases().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!releases.Valid()) throw SystemStoreError(release + Releases().string());
  UniqueFd folder(RetryOnEintr([&] {
    return ::openat(releases.Get(), std::string(id).c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!folder.Valid()) {
    // O_NOFOLLOW together with O_DIRECTORY can report a link as either of these.
    if (errno == ENOTDIR || errno == ELOOP) {
      throw SystemStoreError(release + "its folder (a link or no folder)");
    }
    throw SystemStoreError(release + Release(id).string());
  }
  return folder;
}

UniqueFd Store::LockForWriting() const {
  const fs::path path = root_ / "store.lock";
  UniqueFd lock(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
  if (!lock.Valid()) throw StoreError(SystemError("cannot open " + path.string()));
  // Waits until another holder lets go. The lock belongs to this open of the file, so a caller
  // that already holds it and asks again would wait for itself; PruneWhileLocked exists for such
  // callers.
  if (RetryOnEintr([&] { return ::flock(lock.Get(), LOCK_EX); }) != 0) {
    throw StoreError(SystemError("cannot lock " + path.string()));
  }
  return lock;
}

}  // namespace updater::server
