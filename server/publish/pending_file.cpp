/*
 * Bytes go to an exclusively created file in objects/, which the destructor unlinks unless Keep
 * has renamed it. An empty path_ marks both a dry run and a kept file: Write then only counts, and
 * Keep and the destructor do nothing.
 */
#include "server/publish/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "server/publish/publish.h"

namespace updater::server {

namespace fs = std::filesystem;
using platform::RetryOnEintr;

PendingFile::PendingFile(const Store& store, bool on_disk) {
  if (!on_disk) return;
  static std::atomic<unsigned> serial{0};
  // The process id keeps two processes apart, the atomic serial two threads of one process.
  path_ = store.Objects() / (".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fd_.Reset(RetryOnEintr(
      [&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444); }));
  if (!fd_.Valid())
    throw PublishError("cannot make " + path_.string() + ": " + std::strerror(errno));
}

PendingFile::~PendingFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void PendingFile::Write(std::span<const std::byte> bytes) {
  size_ += bytes.size();
  if (path_.empty()) return;
  while (!bytes.empty()) {
    const ssize_t done =
        RetryOnEintr([&] { return ::write(fd_.Get(), bytes.data(), bytes.size()); });
    if (done < 0)
      throw PublishError("cannot write " + path_.string() + ": " + std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
}

void PendingFile::Keep(const fs::path& name) {
  if (path_.empty()) return;
  fd_.Reset();
  fs::rename(path_, name);
  // Cleared only after the rename, which throws on failure: the destructor then still removes the
  // temporary file.
  path_.clear();
}

}  // namespace updater::server
