#include "update/piece_hand_off.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace updater {
namespace {

// The least a piece's memory grows by: a short file takes this much, not a whole piece.
constexpr std::size_t kFirstRoom = 64 * 1024;

}  // namespace

PieceHandOff::PieceHandOff(std::size_t piece_size, std::size_t piece_count)
    : piece_size_(piece_size), pieces_(std::max<std::size_t>(piece_count, 1)) {
  try {
    storer_ = std::thread([this] { StoreLoop(); });
  } catch (const std::system_error&) {
    // No thread to be had: each piece is stored as it is passed, as with one thread.
  }
}

PieceHandOff::~PieceHandOff() {
  if (!storer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  passed_cv_.notify_one();
  storer_.join();
}

std::span<std::byte> PieceHandOff::Room(std::size_t size) {
  std::unique_lock lock(mutex_);
  stored_cv_.wait(lock, [this] { return passed_ - stored_ < pieces_.size(); });
  Piece& piece = pieces_[passed_ % pieces_.size()];
  lock.unlock();  // the storing thread does not touch a free piece
  if (piece.capacity < size) {
    const std::size_t capacity = std::min(piece_size_, std::max(size, kFirstRoom));
    piece.memory.reset();
    piece.capacity = 0;
    try {
      piece.memory = std::make_unique_for_overwrite<std::byte[]>(capacity);
    } catch (const std::bad_alloc&) {
      return {};
    }
    piece.capacity = capacity;
  }
  piece.size = size;
  return {piece.memory.get(), size};
}

void PieceHandOff::Pass(const Store& store) {
  if (!storer_.joinable()) {
    const Piece& piece = pieces_[passed_ % pieces_.size()];
    store({piece.memory.get(), piece.size});
    ++passed_;
    ++stored_;
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    pieces_[passed_ % pieces_.size()].store = &store;
    ++passed_;
  }
  passed_cv_.notify_one();
}

void PieceHandOff::WaitStored() {
  std::unique_lock lock(mutex_);
  stored_cv_.wait(lock, [this] { return stored_ == passed_; });
}

void PieceHandOff::StoreLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    passed_cv_.wait(lock, [this] { return passed_ != stored_ || ending_; });
    if (passed_ == stored_) return;  // ending, and nothing left to store
    const Piece& piece = pieces_[stored_ % pieces_.size()];
    lock.unlock();
    (*piece.store)({piece.memory.get(), piece.size});
    lock.lock();
    ++stored_;
    stored_cv_.notify_all();
  }
}

}  // namespace updater
