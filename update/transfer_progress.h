// How far the payload of the file being received has come, for the window's progress display.
// The worker publishes without waiting for anyone; the window reads whenever it likes. Both
// figures travel in one atomic word, so a reader never pairs one file's count with another's size.
#pragma once

#include <atomic>
#include <cstdint>

namespace updater {

class TransferProgress {
 public:
  struct Snapshot {
    bool active = false;  // a payload is arriving or being unpacked
    std::uint32_t received = 0;
    std::uint32_t total = 0;
  };

  // A payload of `total` bytes begins (the Receive line has been shown).
  void Begin(std::uint32_t total) { Store(true, 0, total); }
  // `received` bytes of the current payload are in.
  void Advance(std::uint32_t received) { Store(true, received, Read().total); }
  // No payload is arriving any more.
  void Clear() { Store(false, 0, 0); }

  Snapshot Read() const {
    const std::uint64_t word = word_.load(std::memory_order_relaxed);
    return {(word >> 63) != 0, static_cast<std::uint32_t>(word & 0x7FFF'FFFF),
            static_cast<std::uint32_t>((word >> 32) & 0x7FFF'FFFF)};
  }

 private:
  // Payload sizes are below 2^31, so each figure fits 31 bits and the top bit says "active".
  void Store(bool active, std::uint32_t received, std::uint32_t total) {
    const std::uint64_t word = (std::uint64_t{active} << 63) |
                               (std::uint64_t{total & 0x7FFF'FFFF} << 32) |
                               (received & 0x7FFF'FFFF);
    word_.store(word, std::memory_order_relaxed);
  }

  std::atomic<std::uint64_t> word_{0};
};

}  // namespace updater
