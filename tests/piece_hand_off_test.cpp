// The hand-off between the receiving thread and the one that stores: every piece stored once, in
// order, whole, on the other thread, and never more pieces in hand than it holds.
#include "update/piece_hand_off.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace updater {
namespace {

// The bytes of the n-th piece: its length and its content follow from n, so that a piece stored
// twice, out of order, cut short or overwritten before it was stored shows.
std::size_t LengthOf(std::size_t n, std::size_t piece_size) {
  return 1 + (n * 7919) % piece_size;
}
std::byte ByteOf(std::size_t n, std::size_t at) {
  return static_cast<std::byte>((n * 31 + at) & 0xFF);
}

struct Record {
  std::size_t next = 0;  // the piece the store expects next
  std::size_t wrong = 0;
  std::set<std::thread::id> threads;
};

TEST(PieceHandOff, StoresEveryPieceOnceInOrderWithinItsPieces) {
  constexpr std::size_t kSize = 1000;
  constexpr std::size_t kCount = 3;
  constexpr std::size_t kPieces = 3000;
  Record record;
  std::set<const std::byte*> rooms;
  {
    PieceHandOff hand_off(kSize, kCount);
    EXPECT_EQ(hand_off.PieceSize(), kSize);
    const PieceHandOff::Store store = [&record](std::span<const std::byte> bytes) {
      const std::size_t n = record.next++;
      record.threads.insert(std::this_thread::get_id());
      bool whole = bytes.size() == LengthOf(n, kSize);
      for (std::size_t at = 0; whole && at < bytes.size(); ++at) whole = bytes[at] == ByteOf(n, at);
      if (!whole) ++record.wrong;
      // Slower than the receiver on every few pieces, so that it fills the hand-off and waits.
      if (n % 5 == 0) {
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
      }
    };
    for (std::size_t n = 0; n < kPieces; ++n) {
      const std::span<std::byte> room = hand_off.Room(LengthOf(n, kSize));
      ASSERT_EQ(room.size(), LengthOf(n, kSize));
      rooms.insert(room.data());
      for (std::size_t at = 0; at < room.size(); ++at) room[at] = ByteOf(n, at);
      hand_off.Pass(store);
    }
    hand_off.WaitStored();
    EXPECT_EQ(record.next, kPieces);  // read after WaitStored: all stored, none left
  }
  EXPECT_EQ(record.wrong, 0u);
  EXPECT_EQ(record.threads.size(), 1u);
  EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
  // The pieces are reused, never more of them than the hand-off holds (and memory for them is
  // not made anew as they come round again).
  EXPECT_LE(rooms.size(), kCount);
}

// Files follow one another through one hand-off, each with its own store; waiting for one file's
// pieces leaves nothing of them to be stored afterwards.
TEST(PieceHandOff, EachWaitCoversThePiecesPassedBeforeIt) {
  PieceHandOff hand_off(64, 2);
  std::vector<std::string> files(20);
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::string stored;
    const PieceHandOff::Store store = [&stored](std::span<const std::byte> bytes) {
      for (const std::byte b : bytes) stored.push_back(static_cast<char>(b));
    };
    std::string sent;
    {
      const StoredBeforeLeaving stored_before_leaving(hand_off);
      for (std::size_t piece = 0; piece < f % 7; ++piece) {
        const std::span<std::byte> room = hand_off.Room(1 + (f + piece) % 64);
        for (std::byte& b : room) {
          b = static_cast<std::byte>('a' + (sent.size() + f) % 26);
          sent.push_back(static_cast<char>(b));
        }
        hand_off.Pass(store);
      }
    }
    EXPECT_EQ(stored, sent) << "file " << f;
  }
}

// A hand-off that ends stores what was passed to it first.
TEST(PieceHandOff, EndingStoresWhatWasPassed) {
  std::size_t stored_bytes = 0;
  const PieceHandOff::Store store = [&stored_bytes](std::span<const std::byte> bytes) {
    stored_bytes += bytes.size();
  };
  {
    PieceHandOff hand_off(100, 4);
    for (std::size_t size : {100u, 1u, 50u}) {
      std::ranges::fill(hand_off.Room(size), std::byte{1});
      hand_off.Pass(store);
    }
  }
  EXPECT_EQ(stored_bytes, 151u);
}

}  // namespace
}  // namespace updater
