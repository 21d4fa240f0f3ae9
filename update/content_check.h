// A received file's bytes checked against the signed index as they stream to disk: counted, and
// hashed with SHA-256, a large file's pieces on a thread of their own. Private to the update
// client.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "platform/release_crypto.h"
#include "update/release_index.h"

namespace updater {

// Hashes a large file's pieces on a thread of its own, in order, while the fetch receives and
// writes the next ones: the hash then costs a fetch little more than its share of another core.
// Up to kPiecesInHand pieces wait or are being hashed at once, so that a late wake-up of either
// thread does not hold the other. One for a whole fetch.
class HashWorker {
 public:
  // Throws std::system_error when no thread can be started.
  HashWorker();
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  static constexpr std::size_t kPiecesInHand = 3;

  // Waits until fewer than kPiecesInHand pieces are in hand, then hands over `bytes` for `hash`.
  // The bytes must stay as they are until kPiecesInHand more calls of Hash, or a Wait, have
  // returned. False when a piece before could not be hashed.
  bool Hash(platform::Sha256& hash, std::span<const std::byte> bytes);
  // Waits until the last piece handed over is hashed; false when one could not be.
  bool Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  struct Piece {
    platform::Sha256* hash;
    std::span<const std::byte> bytes;
  };
  std::deque<Piece> pieces_;  // waiting, the first of them being hashed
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

}  // namespace updater
