/*
 * Makes sure each source file has a payload in objects/, working on several threads. A file is
 * first read for its checksum and key; then the packed payload, or else the plain one, is found in
 * the store or written. The writers take content from a function that either replays a small file
 * from memory or reads a larger one again and checks it against the key. Threads share the index
 * counter, the failure flag and the first error; each has its own buffers.
 */
#include "server/publish/payload_preparer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "common/checksum.h"
#include "common/pack.h"
#include "server/publish/pending_file.h"
#include "server/store/content_key.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;

using protocol::kLargestPayload;
// One read of a source file.
constexpr std::size_t kReadBlock = 1024 * 1024;

using Block = std::span<const std::byte>;
using BlockSink = std::function<void(Block)>;
// Hands the file's content to a sink, block by block.
using ContentSource = std::function<void(const BlockSink&)>;

// Not to be shared between threads: the buffers and the key's state serve one file after another.
class PayloadPreparer {
 public:
  PayloadPreparer(const Store& store, const SourceFolder& source, int level, bool on_disk)
      : store_(store), source_(source), level_(level), on_disk_(on_disk), buffer_(kReadBlock) {}

  PreparedFile Prepare(const SourceFile& file) {
    std::uint32_t checksum = 0;
    ContentSource content;
    // A small file is held whole, so the key, the checksum and the payload all come from the same
    // bytes and no second check is needed.
    if (file.size <= kReadOnceUpTo) {
      source_.ReadWhole(file, whole_);
      checksum = ExtendChecksum(0, whole_);
      key_.Add(whole_);
      // Refers to the member, so it holds good only until the next file is read into it.
      content = [this](const BlockSink& sink) { sink(whole_); };
    } else {
      source_.Read(file, buffer_, [&](Block block) {
        checksum = ExtendChecksum(checksum, block);
        key_.Add(block);
      });
    }
    const std::string key = key_.Finish();
    // Still empty only for the larger files, whose content has to be fetched again.
    if (!content) content = ReadAgain(file, key);
    PreparedFile prepared;
    prepared.entry.name = file.listed;
    prepared.entry.checksum_text = ChecksumText(checksum);
    if (file.try_packing && UsePackedPayload(file, key, content, prepared)) return prepared;
    UsePlainPayload(file, key, content, prepared);
    return prepared;
  }

 private:
  // The file read once more, refused when it is not what it was at the first read.
  ContentSource ReadAgain(const SourceFile& file, const std::string& key) {
    // May run twice for one file, when packing does not pay and the plain copy follows. It refers
    // to the file, which must outlive it, but has its own copy of the key.
    return [this, &file, key](const BlockSink& sink) {
      source_.Read(file, buffer_, [&](Block block) {
        key_.Add(block);
        sink(block);
      });
      // Comes after the sink has taken every block but before the caller reaches Keep, so the
      // changed content is not given a name in the store.
      if (key_.Finish() != key) throw PublishError(file.shown + " changed while it was published");
    };
  }

  bool InObjects(const std::string& object) const {
    return ::access((store_.Objects() / object).c_str(), F_OK) == 0;
  }

  // The packed payload, from the store or packed now; false when packing does not pay.
  bool UsePackedPayload(const SourceFile& file, const std::string& key,
                        const ContentSource& content, PreparedFile& prepared) {
    const std::string object = key + ".z" + std::to_string(level_);
    if (InObjects(object)) {
      prepared.entry.payload_size =
          static_cast<std::uint32_t>(fs::file_size(store_.Objects() / object));
    } else {
      // An earlier publish tried this content at this level in vain; the marker saves doing it
      // again.
      if (InObjects(object + ".plain")) return false;
      PendingFile packed(store_, on_disk_);
      Packer packer(level_);
      const auto write = [&](Block bytes) { packed.Write(bytes); };
      content([&](Block block) { packer.Add(block, write); });
      packer.Finish(write);
      // Worth it when the client downloads a tenth less at least.
      if (packed.Size() > file.size - file.size / 10 || packed.Size() > kLargestPayload) {
        // For 2000 bytes the limit is 1800, so 1801 ends here. Only the marker's name matters, and
        // nothing is written to it.
        PendingFile marker(store_, on_disk_);
        marker.Keep(store_.Objects() / (object + ".plain"));
        return false;
      }
      prepared.packed_now = true;
      prepared.stored_now = packed.Size();
      // Fits in 32 bits, as the check above turned away anything over kLargestPayload.
      prepared.entry.payload_size = static_cast<std::uint32_t>(packed.Size());
      packed.Keep(store_.Objects() / object);
    }
    prepared.object = object;
    prepared.entry.packed = true;
    return true;
  }

  // A payload already stored is used as it is: the content is not fetched again and stored_now
  // stays 0.
  void UsePlainPayload(const SourceFile& file, const std::string& key, const ContentSource& content,
                       PreparedFile& prepared) {
    if (!InObjects(key)) {
      PendingFile copy(store_, on_disk_);
      content([&](Block block) { copy.Write(block); });
      prepared.stored_now = copy.Size();
      copy.Keep(store_.Objects() / key);
    }
    prepared.object = key;
    prepared.entry.packed = false;
    prepared.entry.payload_size = static_cast<std::uint32_t>(file.size);
  }

  const Store& store_;
  const SourceFolder& source_;
  int level_;
  bool on_disk_;
  std::vector<std::byte> buffer_;
  std::vector<std::byte> whole_;
  ContentKey key_;
};

}  // namespace

// The largest first, so that no thread is left with a big file at the end.
std::vector<PreparedFile> PreparePayloads(const Store& store, const SourceFolder& source, int level,
                                          unsigned threads, bool on_disk) {
  const std::vector<SourceFile>& files = source.Files();
  std::vector<std::size_t> order(files.size());
  // Indexes are sorted, not files, so the results keep the order of the source's list. Sizes 10,
  // 300 and 40 are taken in the order 1, 2, 0.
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
      PayloadPreparer preparer(store, source, level, on_disk);
      // Each index goes to one thread, so no two write the same result. The failure flag is looked
      // at between files, not within one.
      for (std::size_t i = next++; i < order.size() && !failed; i = next++) {
        prepared[order[i]] = preparer.Prepare(files[order[i]]);
      }
    } catch (...) {
      // Several threads may fail; the lock and the test keep the first error, which the caller
      // gets.
      const std::lock_guard lock(error_mutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  // Joins the workers, so that the error and the results are complete before they are read.
  workers.clear();
  if (error) std::rethrow_exception(error);
  return prepared;
}

}  // namespace updater::server
