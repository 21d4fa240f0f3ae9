// The hand-off of a payload's pieces from the thread that receives them to one that stores them
// (unpacks and writes), so that receiving and storing overlap instead of adding up. It holds a
// few pieces at most: a receiver ahead of the disk or of the unpacking waits for a piece to come
// free, and memory stays as bounded as with one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace updater {

class PieceHandOff {
 public:
  // What the storing thread does with each piece, in the order the pieces were passed. It must
  // not throw, and must stay alive until WaitStored has returned.
  using Store = std::function<void(std::span<const std::byte>)>;

  // Starts the storing thread; `piece_count` pieces of at most `piece_size` bytes each. Where no
  // thread can be started, Pass stores each piece itself.
  PieceHandOff(std::size_t piece_size, std::size_t piece_count);
  PieceHandOff(const PieceHandOff&) = delete;
  PieceHandOff& operator=(const PieceHandOff&) = delete;
  // Stores what was passed, then ends the storing thread.
  ~PieceHandOff();

  std::size_t PieceSize() const { return piece_size_; }

  // Room for the next piece of `size` bytes (1 to PieceSize()), once a piece is free. A piece's
  // memory grows only as far as the pieces passed in it needed: a size that is stated but never
  // received takes little. Empty when memory ran out.
  std::span<std::byte> Room(std::size_t size);
  // Hands the room of the last Room() on to `store`, on the storing thread.
  void Pass(const Store& store);
  // Waits until every piece passed has been stored.
  void WaitStored();

 private:
  struct Piece {
    std::unique_ptr<std::byte[]> memory;
    std::size_t capacity = 0;
    std::size_t size = 0;
    const Store* store = nullptr;
  };

  void StoreLoop();

  const std::size_t piece_size_;
  std::vector<Piece> pieces_;  // a ring: piece n % size() is the n-th passed
  std::mutex mutex_;
  std::condition_variable passed_cv_;  // a piece was passed, or the hand-off ends
  std::condition_variable stored_cv_;  // a piece was stored
  std::uint64_t passed_ = 0;
  std::uint64_t stored_ = 0;
  bool ending_ = false;
  std::thread storer_;  // last: starts once everything it uses is made
};

// Waits, however the scope is left, until what was passed is stored: the stores a scope hands
// on usually refer to its own objects.
class StoredBeforeLeaving {
 public:
  explicit StoredBeforeLeaving(PieceHandOff& hand_off) : hand_off_(hand_off) {}
  StoredBeforeLeaving(const StoredBeforeLeaving&) = delete;
  StoredBeforeLeaving& operator=(const StoredBeforeLeaving&) = delete;
  ~StoredBeforeLeaving() { hand_off_.WaitStored(); }

 private:
  PieceHandOff& hand_off_;
};

}  // namespace updater
