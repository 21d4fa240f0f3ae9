// The updater's side of signed releases, for a check that holds the studio's public key: the list
// must start with the index ("release.index"); the index must be vouched for by the key, name
// exactly the list's other entries (no file of another release mixed in), and be no older than
// the valid index already in the game folder (no rollback); and each fetched file is kept only
// when its size and SHA-256 are the index's. Private to the update client.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/release_crypto.h"
#include "update/release_index.h"

namespace updater {

struct CheckSession;

// What a check learns of a signed release while it runs.
class SignedRelease {
 public:
  explicit SignedRelease(const platform::P256PublicKey& trusted);

  // The list's first entry: false when it is not the index's own.
  bool TakeIndexEntry(std::string_view name, std::string_view checksum_text);
  // Each later entry, in list order; `fetched` when it went on the fetch list.
  void TakeEntry(std::string_view name, std::string_view checksum_text, bool fetched);

  // The checksum text that the list gives the index.
  const std::string& IndexChecksumText() const { return index_checksum_text_; }

  // Takes the index's text (fetched, or the local copy) and decides: empty when it is accepted,
  // else why not. `local_text` is the game folder's current index, if any, for the rollback rule.
  std::string Accept(std::string text, std::optional<std::string_view> local_text);

  // What the n-th name of the fetch list (from 0) must be, once an index is accepted.
  const IndexedFile& ExpectedFor(std::size_t fetch_ordinal) const;

  const std::string& Text() const { return text_; }

 private:
  platform::P256PublicKey trusted_;
  std::string index_checksum_text_;
  platform::Sha256 list_hash_;  // of the list's entries after the index's, in order
  std::uint64_t list_entries_ = 0;
  std::vector<std::uint32_t> fetched_positions_;  // each fetched entry's place among them
  std::string text_;
  std::optional<ReleaseIndex> index_;
};

// Hashes a large file's pieces on a thread of its own, one piece at a time, while the fetch
// receives and writes the next one: the hash then costs a fetch little more than its share of
// another core. One for a whole fetch.
class HashWorker {
 public:
  // Throws std::system_error when no thread can be started.
  HashWorker();
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Waits until the piece handed over before is hashed, then hands over `bytes` for `hash`. The
  // bytes must stay as they are until the next Hash or Wait returns. False when a piece before
  // could not be hashed.
  bool Hash(platform::Sha256& hash, std::span<const std::byte> bytes);
  // Waits until the last piece handed over is hashed; false when one could not be.
  bool Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  platform::Sha256* hash_ = nullptr;  // the piece waiting or being hashed, if any
  std::span<const std::byte> bytes_;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A received file's bytes against what the index says of it: counted and hashed as they arrive,
// on `worker` when one is given (the caller then keeps each piece as HashWorker::Hash asks).
class ContentCheck {
 public:
  ContentCheck(const IndexedFile& expected, HashWorker* worker)
      : expected_(expected), worker_(worker) {}
  ~ContentCheck();
  ContentCheck(const ContentCheck&) = delete;
  ContentCheck& operator=(const ContentCheck&) = delete;

  // Takes the next bytes; false once there are more than the index's size (or the hash failed),
  // when the rest need not be written. Never throws.
  bool Take(std::span<const std::byte> bytes) noexcept;
  // After the last byte: the size and the SHA-256 are the index's.
  bool Matches();

 private:
  const IndexedFile& expected_;
  HashWorker* worker_;
  platform::Sha256 hash_;
  std::uint64_t taken_ = 0;
  bool failed_ = false;
};

// After the list, for a check with a key: reads the local index when the list gives its checksum
// text, else fetches it; accepts it (see SignedRelease::Accept) and stores a fetched one like any
// file. False when the check must end: the dialogue failed, or the index was refused (logged as
// "The update is not signed by the game's publisher.", the reason on standard error). `fetched`
// tells whether it was fetched.
bool ObtainReleaseIndex(CheckSession& session, bool& fetched);

// The local file's whole content, when it is there and at most kMaxReleaseIndexSize bytes.
std::optional<std::string> ReadLocalIndex(CheckSession& session);

}  // namespace updater
