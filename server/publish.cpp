/*
 * Publishes a folder as a new release in the store. With the store's lock held, it walks the
 * source into a list sorted by listed name, prepares the payloads on several threads, links them
 * into a staging folder and renames that to its release id before the channel is switched.
 * Payloads lie in objects/ under a key made from their content, so a file already stored is not
 * written again. A file keeps one index all the way: in the source list, the prepared results, the
 * manifest and the names of the links.
 */
#include "server/publish.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/checksum.h"
#include "common/pack.h"
#include "platform/unique_fd.h"
#include "server/content_key.h"
#include "server/prune.h"
#include "server/store.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

// The protocol sends sizes as signed 32-bit numbers.
constexpr std::uint64_t kLargestPayload = 0x7FFFFFFF;
// One read of a source file.
constexpr std::size_t kReadBlock = 1024 * 1024;

// One file the walk decided to publish. The size is the one seen by the walk; ReadSource later
// holds the content against it.
struct SourceFile {
  fs::path path;
  std::string relative;  // below the source, with `/`
  std::string shown;     // the same for messages: control characters escaped
  std::string listed;
  std::uint64_t size = 0;
  // False for an empty file and for an extension that says the content is compressed already.
  bool try_packing = false;
};

// What became of the source file at the same index. The last two fields tell what this run added
// to objects/: a payload found there leaves them false and 0.
struct PreparedFile {
  std::string object;  // the payload's name in objects/
  ManifestEntry entry;
  bool packed_now = false;
  std::uint64_t stored_now = 0;
};

// Ask for it right after the failed call, before another one overwrites errno.
std::string Errno() {
  return std::strerror(errno);
}

// A name for a message on one line: a line break or another control character in it is written
// as an escape, so the message names the file unambiguously.
std::string Shown(std::string_view name) {
  // A tab comes out as \x09. Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable; the
  // cast keeps them from counting as negative and so as control characters.
  std::string shown;
  for (const char c : name) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative) {
  const std::string last = fs::path(relative).filename().string();
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return pattern.find('/') == std::string::npos
               ? ::fnmatch(pattern.c_str(), last.c_str(), 0) == 0
               : ::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0;
  });
}

// What can be left out becomes a warning; what would have to be listed but cannot be ends the
// publish with an exception.
std::vector<SourceFile> CollectFiles(const PublishOptions& options,
                                     std::vector<std::string>& warnings) {
  std::error_code error;
  if (!fs::is_directory(options.source, error)) {
    throw PublishError(options.source.string() + " is not a folder");
  }
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator walk(options.source, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    SourceFile file;
    file.path = entry.path();
    file.relative = entry.path().lexically_relative(options.source).generic_string();
    file.shown = Shown(file.relative);
    if (Excluded(options.excludes, file.relative)) {
      // Keeps the walk out of an excluded folder, so nothing below it is tested or warned about.
      if (entry.is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    // This follows links: a link to a regular file is published with the content it points to,
    // while a dangling one ends at the warning for what is not a regular file.
    const auto status = entry.status(error);
    if (fs::is_directory(status)) {
      // The walk does not enter linked folders by itself, so their content would be missing
      // without a word.
      if (entry.is_symlink(error))
        warnings.push_back(file.shown + ": a link to a folder, left out");
      continue;
    }
    if (!fs::is_regular_file(status)) {
      warnings.push_back(file.shown + ": not a regular file, left out");
      continue;
    }
    file.size = entry.file_size(error);
    // Leaves with the error still set, so that the check after the loop reports it; another step
    // of the walk would overwrite it.
    if (error) break;
    // A file of 2147483647 bytes still passes; one byte more is refused.
    if (file.size > kLargestPayload) {
      throw PublishError("cannot publish " + file.shown +
                         ": it is 2 GiB or larger, and the protocol's sizes stop below 2 GiB");
    }
    ListedName listed = MakeListedName(file.relative, options.names);
    if (listed.name.empty())
      throw PublishError("cannot publish " + file.shown + ": " + listed.problem);
    file.listed = std::move(listed.name);
    if (IsGameConfiguration(file.listed)) {
      // Only a warning: the file is published all the same.
      warnings.push_back(file.shown +
                         ": every player's updater would overwrite their own language and server "
                         "list with it");
    }
    file.try_packing = file.size > 0 && !IsPackedAlready(file.path);
    files.push_back(std::move(file));
  }
  if (error) throw PublishError("cannot read " + options.source.string() + ": " + error.message());
  // The walk gives no fixed order. Sorting makes the order, and with it each file's number in the
  // release, depend on the names alone.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.listed < b.listed; });
  return files;
}

// One write may take only part of the bytes: if 400 of 1000 are taken, the loop goes on with the
// other 600.
void WriteAll(int fd, std::span<const std::byte> bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t done = RetryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (done < 0) throw PublishError("cannot write " + what + ": " + Errno());
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
}

// A payload being written into objects/: removed unless it is given its name.
class NewObject {
 public:
  // The process id and the serial keep names apart between processes and threads, and O_EXCL
  // refuses a file left under the same name. The mode makes the file read-only for later opens,
  // while this descriptor can still write.
  explicit NewObject(const Store& store) {
    static std::atomic<unsigned> serial{0};
    path_ =
        store.Objects() / (".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fd_.Reset(RetryOnEintr(
        [&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444); }));
    if (!fd_.Valid()) throw PublishError("cannot make " + path_.string() + ": " + Errno());
  }
  // An empty path means Keep succeeded. Otherwise, as when an exception passes through, the
  // half-written file goes.
  ~NewObject() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  NewObject(const NewObject&) = delete;
  NewObject& operator=(const NewObject&) = delete;

  void Write(std::span<const std::byte> bytes) {
    WriteAll(fd_.Get(), bytes, path_.string());
    size_ += bytes.size();
  }
  std::uint64_t Size() const { return size_; }
  // The rename puts the finished file in place in one step. Two threads with equal content may
  // both get here; the second replaces the first with the same bytes. If the rename throws, the
  // path is still set and the destructor removes the file.
  void Keep(const fs::path& name) {
    fd_.Reset();
    fs::rename(path_, name);
    path_.clear();
  }

 private:
  fs::path path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// Reads the whole source file, block by block; checks that it still has the size it was found
// with, so a file changed while it is published is noticed.
template <typename Each>
void ReadSource(const SourceFile& file, std::vector<std::byte>& buffer, Each each) {
  UniqueFd source(RetryOnEintr([&] { return ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!source.Valid()) throw PublishError("cannot open " + file.shown + ": " + Errno());
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got =
        RetryOnEintr([&] { return ::read(source.Get(), buffer.data(), buffer.size()); });
    if (got < 0) throw PublishError("cannot read " + file.shown + ": " + Errno());
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The span points into the shared buffer and holds good only until the next read.
    each(std::span(buffer).first(static_cast<std::size_t>(got)));
  }
  // Catches a change of length only. A change that keeps the length shows in the key, which is why
  // the later readings compute it again.
  if (total != file.size) throw PublishError(file.shown + " changed while it was published");
}

// Each thread has its own, since the buffer and the key's state are used again from file to file.
class FilePreparer {
 public:
  FilePreparer(const Store& store, int level) : store_(store), level_(level), buffer_(kReadBlock) {}

  // The first reading writes nothing: it only finds the checksum and the key, so a file whose
  // payload is stored already costs one reading. The checksum is that of the unpacked content,
  // also when the packed payload is sent.
  PreparedFile Prepare(const SourceFile& file) {
    std::uint32_t checksum = 0;
    ReadSource(file, buffer_, [&](std::span<const std::byte> block) {
      checksum = ExtendChecksum(checksum, block);
      key_.Add(block);
    });
    const std::string key = key_.Finish();
    PreparedFile prepared;
    prepared.entry.name = file.listed;
    prepared.entry.checksum_text = ChecksumText(checksum);
    if (file.try_packing && TakePacked(file, key, prepared)) return prepared;
    TakePlain(file, key, prepared);
    return prepared;
  }

 private:
  bool Exists(const std::string& object) const {
    return ::access((store_.Objects() / object).c_str(), F_OK) == 0;
  }

  // The packed payload, from the store or packed now; false when packing does not pay.
  bool TakePacked(const SourceFile& file, const std::string& key, PreparedFile& prepared) {
    // The level is part of the name, so publishing at another level packs anew. At level 6 the
    // name is the key with .z6 added.
    const std::string object = key + ".z" + std::to_string(level_);
    if (!Exists(object)) {
      // The marker tells that an earlier try at this level did not pay, which saves packing the
      // same content again.
      if (Exists(object + ".plain")) return false;
      NewObject packed(store_);
      Packer packer(level_);
      const auto write = [&](std::span<const std::byte> bytes) { packed.Write(bytes); };
      ReadSource(file, buffer_, [&](std::span<const std::byte> block) {
        key_.Add(block);
        packer.Add(block, write);
      });
      packer.Finish(write);
      // Must come before Keep: otherwise changed content would be stored under the key of the old
      // one, and later publishes would take it for that.
      if (key_.Finish() != key) throw PublishError(file.shown + " changed while it was published");
      // Worth it when the client downloads a tenth less at least.
      if (packed.Size() > file.size - file.size / 10 || packed.Size() > kLargestPayload) {
        // Of 1000 bytes, a packed size of 900 is still kept and 901 ends here. The marker is
        // empty, as only its name counts; the packed file is removed by its destructor.
        NewObject marker(store_);
        marker.Keep(store_.Objects() / (object + ".plain"));
        return false;
      }
      prepared.packed_now = true;
      prepared.stored_now = packed.Size();
      packed.Keep(store_.Objects() / object);
    }
    prepared.object = object;
    prepared.entry.packed = true;
    // Asked of the store, since the payload may come from an earlier publish. The cast fits
    // because larger packed payloads are not kept.
    prepared.entry.payload_size =
        static_cast<std::uint32_t>(fs::file_size(store_.Objects() / object));
    return true;
  }

  // The plain payload has the bare key as its name, whatever the level.
  void TakePlain(const SourceFile& file, const std::string& key, PreparedFile& prepared) {
    if (!Exists(key)) {
      NewObject copy(store_);
      ReadSource(file, buffer_, [&](std::span<const std::byte> block) {
        key_.Add(block);
        copy.Write(block);
      });
      if (key_.Finish() != key) throw PublishError(file.shown + " changed while it was published");
      prepared.stored_now = copy.Size();
      copy.Keep(store_.Objects() / key);
    }
    prepared.object = key;
    prepared.entry.packed = false;
    prepared.entry.payload_size = static_cast<std::uint32_t>(file.size);
  }

  const Store& store_;
  int level_;
  std::vector<std::byte> buffer_;
  ContentKey key_;
};

// Prepares every file on `threads` threads, the largest first so that no thread is left with a
// big file at the end.
std::vector<PreparedFile> PrepareAll(const Store& store, const std::vector<SourceFile>& files,
                                     int level, unsigned threads) {
  // Sorts indexes instead of files, so that each result can go back to its file's own place. Sizes
  // 5, 90 and 20 give the order 1, 2, 0.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::vector<PreparedFile> prepared(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  const auto work = [&] {
    try {
      FilePreparer preparer(store, level);
      // The atomic counter hands each index to one thread, so the threads write different elements
      // and need no lock. After a failure the others finish the file in hand and stop.
      for (std::size_t i = next++; i < order.size() && !failed; i = next++) {
        prepared[order[i]] = preparer.Prepare(files[order[i]]);
      }
    } catch (...) {
      const std::lock_guard lock(error_mutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::jthread> workers;
  // Starts at 1 because the calling thread works too: four threads mean three workers, and 0 or 1
  // means none.
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  // Destroying the workers joins them; only then may the results and the error be read.
  workers.clear();
  if (error) std::rethrow_exception(error);
  return prepared;
}

// Links the payload into the release; a payload linked too often already is copied instead.
void LinkPayload(const fs::path& object, const fs::path& link) {
  // A hard link shares the stored bytes, so a release takes hardly any room of its own. EMLINK
  // means the file has as many links as the file system allows.
  if (::link(object.c_str(), link.c_str()) == 0) return;
  if (errno != EMLINK) throw PublishError("cannot link " + link.string() + ": " + Errno());
  fs::copy_file(object, link);
}

void SyncFolder(const fs::path& folder) {
  // The descriptor only picks the file system; syncfs writes out all of it, not just this folder.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::syncfs(fd.Get());
}

std::string MakeRelease(const Store& store, const std::vector<PreparedFile>& prepared) {
  const fs::path staging = store.Releases() / (".new-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(staging);
  fs::create_directories(staging / "payloads");
  std::vector<ManifestEntry> entries;
  entries.reserve(prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    // The payload's file name is the entry's position in the manifest, so both must come from the
    // same loop in the same order.
    LinkPayload(store.Objects() / prepared[i].object, staging / "payloads" / std::to_string(i));
    entries.push_back(prepared[i].entry);
  }
  const std::string manifest = EncodeManifest(entries);
  {
    NewObject file(store);
    file.Write(std::as_bytes(std::span(manifest.data(), manifest.size())));
    // Keep renames, so objects/ and the staging folder must lie on one file system.
    file.Keep(staging / "manifest");
  }
  {
    NewObject in_use(store);
    in_use.Keep(staging / "in-use");
  }
  // Every payload and the manifest reach the disk before the release can become current.
  SyncFolder(store.Root());
  const auto ids = store.ReleaseIds();
  // Takes the last id as the newest, so it counts on ReleaseIds giving them in ascending order.
  const std::string id = NextReleaseId(
      ids.empty() ? std::nullopt : std::optional<std::string>(ids.back()), std::time(nullptr));
  // The release appears under its id in one step, already complete. The second sync is for this
  // rename itself.
  fs::rename(staging, store.Release(id));
  SyncFolder(store.Root());
  return id;
}

}  // namespace

// Goes by the last extension alone, in any case: Photo.JPG and a.tar.gz count as packed, and the
// content is not looked at. Keep the array's size equal to the list: a spare entry would be an
// empty string and match files without an extension.
bool IsPackedAlready(const fs::path& file) {
  static constexpr std::array<std::string_view, 28> kPacked = {
      ".7z",   ".aac",  ".avi", ".bik", ".bz2", ".cab",  ".flac", ".gif",  ".gz",  ".jpeg",
      ".jpg",  ".m4a",  ".mkv", ".mp3", ".mp4", ".ogg",  ".ogv",  ".opus", ".png", ".rar",
      ".webm", ".webp", ".xz",  ".zip", ".zst", ".lzma", ".tgz",  ".wma"};
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kPacked.begin(), kPacked.end(), extension) != kPacked.end();
}

PublishSummary Publish(const PublishOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (options.level < 1 || options.level > 9) throw PublishError("--level takes 1 to 9");
  const Store store(options.store);
  store.ChannelLink(options.channel);  // a bad channel name stops the publish before it starts
  store.Create();
  // Held until the return, so it covers the pruning too.
  const UniqueFd lock = store.LockForWriting();

  PublishSummary summary;
  const std::vector<SourceFile> files = CollectFiles(options, summary.warnings);
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  const unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<PreparedFile> prepared = PrepareAll(store, files, options.level, threads);
  summary.release = MakeRelease(store, prepared);
  store.MakeCurrent(summary.release, options.channel);

  summary.files = files.size();
  // Both vectors have the same length and order. payload_bytes counts what a client would download
  // for all files, packed_bytes the packed part of it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    summary.bytes += files[i].size;
    summary.payload_bytes += prepared[i].entry.payload_size;
    if (prepared[i].entry.packed) {
      ++summary.packed_files;
      summary.packed_bytes += prepared[i].entry.payload_size;
    }
    summary.packed_now += prepared[i].packed_now ? 1 : 0;
    summary.stored_now += prepared[i].stored_now;
  }
  // Comes after the switch, so the new release is already current when old ones are chosen for
  // removal.
  if (options.keep) PruneWhileLocked(store, *options.keep);
  summary.time = std::chrono::steady_clock::now() - start;
  return summary;
}

}  // namespace updater::server
