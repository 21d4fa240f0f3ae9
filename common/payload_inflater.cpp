#include "common/payload_inflater.h"

#include <algorithm>
#include <limits>

namespace updater {
namespace {

// Output is handed on in pieces of this size: small enough to stay out of the way in memory,
// large enough that each write to disk is worth its call.
constexpr std::size_t kOutputPiece = 256 * 1024;

}  // namespace

std::uint64_t PayloadInflater::UnpackedLimit(std::uint64_t packed_length) {
  // The doubling of UnpackStream: 2 × packed, then twice that while it stays in 32 bits.
  constexpr std::uint64_t kMaxCapacity = std::numeric_limits<std::uint32_t>::max();
  if (packed_length == 0 || packed_length > kMaxCapacity / 2) return 0;
  std::uint64_t capacity = 2 * packed_length;
  while (capacity <= kMaxCapacity / 2) capacity *= 2;
  return capacity;
}

PayloadInflater::PayloadInflater(std::uint64_t packed_length, std::uint64_t unpacked_limit)
    : limit_(unpacked_limit) {
  // An empty payload holds no stream at all; the one-shot path fails it the same way.
  if (packed_length == 0 || inflateInit(&zlib_) != Z_OK) {
    state_ = State::Failed;
    return;
  }
  zlib_ready_ = true;
  output_ = std::make_unique_for_overwrite<std::byte[]>(kOutputPiece);
}

PayloadInflater::~PayloadInflater() {
  if (zlib_ready_) inflateEnd(&zlib_);
}

void PayloadInflater::Feed(std::span<const std::byte> packed, const Sink& sink) {
  if (state_ != State::Running) return;
  // zlib counts in uInt: feed at most that much at a time.
  while (!packed.empty() && state_ == State::Running) {
    const std::size_t take = std::min<std::size_t>(packed.size(), std::numeric_limits<uInt>::max());
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(packed.data()));
    zlib_.avail_in = static_cast<uInt>(take);
    do {
      zlib_.next_out = reinterpret_cast<Bytef*>(output_.get());
      zlib_.avail_out = static_cast<uInt>(kOutputPiece);
      const int result = inflate(&zlib_, Z_NO_FLUSH);
      const std::size_t produced = kOutputPiece - zlib_.avail_out;
      unpacked_ += produced;
      if (unpacked_ > limit_) {
        state_ = State::Failed;  // UnpackStream gives up before an output this long fits
        break;
      }
      if (result == Z_STREAM_END) {
        state_ = State::Ended;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        state_ = State::Failed;  // corrupt data, a wrong Adler-32, a preset dictionary, no memory
        break;
      }
      if (produced > 0) sink({output_.get(), produced});
      if (result == Z_BUF_ERROR) break;  // no progress possible: it wants more input
    } while (state_ == State::Running && (zlib_.avail_in > 0 || zlib_.avail_out == 0));
    packed = packed.subspan(take);
  }
}

}  // namespace updater
