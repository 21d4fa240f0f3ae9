// A contiguous block of bytes with a size, for file payloads and their unpacked form.
//
// Growing keeps the bytes already held; new bytes are left uninitialised because every user
// overwrites them at once (a receive or a decompression), and touching hundreds of megabytes twice
// would cost as much as the transfer itself. A failed allocation throws std::bad_alloc and leaves
// the stream as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/byte_block.h"

namespace updater {

using platform::AllocateBlock;
using platform::ByteBlock;

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::span<const std::byte> bytes);

  std::size_t Size() const { return size_; }
  // Null while nothing was ever allocated.
  std::byte* Memory() { return data_.get(); }
  const std::byte* Memory() const { return data_.get(); }
  std::span<std::byte> Bytes() { return {data_.get(), size_}; }
  std::span<const std::byte> Bytes() const { return {data_.get(), size_}; }

  // Resizes to new_size bytes, keeping the first min(Size(), new_size) bytes.
  void SetSize(std::size_t new_size);

  // Takes over a block of at least `size` bytes, dropping what the stream held.
  void Adopt(ByteBlock block, std::size_t size);

  // Frees the memory; the stream is then empty.
  void Clear();

 private:
  ByteBlock data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace updater
