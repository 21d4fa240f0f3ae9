// Unpacking of a packed file payload piece by piece, as it arrives, so that neither the payload
// nor the file has to be held in memory. It accepts and refuses exactly what UnpackStream does:
// one whole, intact zlib stream (bytes after its end ignored) whose unpacked length fits the
// largest output capacity UnpackStream would try for the same packed length.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace updater {

class PayloadInflater {
 public:
  // Receives each piece of unpacked output in order; it must not throw (a failed write is the
  // caller's to remember, and the payload must still be unpacked to its end).
  using Sink = std::function<void(std::span<const std::byte>)>;

  // For a payload of `packed_length` bytes in all.
  explicit PayloadInflater(std::uint64_t packed_length)
      : PayloadInflater(packed_length, UnpackedLimit(packed_length)) {}
  // The same with a limit of its own on the unpacked length (for tests).
  PayloadInflater(std::uint64_t packed_length, std::uint64_t unpacked_limit);
  PayloadInflater(const PayloadInflater&) = delete;
  PayloadInflater& operator=(const PayloadInflater&) = delete;
  ~PayloadInflater();

  // Unpacks the next packed bytes, handing the output to `sink`. Once the stream is known to be
  // bad, or has ended, further bytes are only counted off.
  void Feed(std::span<const std::byte> packed, const Sink& sink);

  // After the last packed byte: true when the stream ended, intact, within the limit.
  bool Succeeded() const { return state_ == State::Ended; }
  // False once the payload can no longer unpack, whatever follows.
  bool StillValid() const { return state_ != State::Failed; }

  // The largest unpacked length UnpackStream accepts for a payload of `packed_length` bytes: the
  // last capacity of its doubling before the 32-bit range is left (0: nothing unpacks).
  static std::uint64_t UnpackedLimit(std::uint64_t packed_length);

 private:
  enum class State { Running, Ended, Failed };

  z_stream zlib_{};
  bool zlib_ready_ = false;
  std::unique_ptr<std::byte[]> output_;
  State state_ = State::Running;
  std::uint64_t limit_;
  std::uint64_t unpacked_ = 0;
};

}  // namespace updater
