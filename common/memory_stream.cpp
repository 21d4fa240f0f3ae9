/*
 * Keeps the bytes in one owned block and replaces it when a resize asks for more than its
 * capacity.
 */
#include "common/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace updater {

MemoryStream::MemoryStream(std::span<const std::byte> bytes) {
  SetSize(bytes.size());
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

void MemoryStream::SetSize(std::size_t new_size) {
  // Shrinking keeps the block: going from 100 bytes to 40 and back neither allocates nor copies.
  if (new_size <= capacity_ && data_) {
    size_ = new_size;
    return;
  }
  ByteBlock block = AllocateBlock(new_size);
  if (size_ > 0) std::memcpy(block.get(), data_.get(), std::min(size_, new_size));
  data_ = std::move(block);
  size_ = new_size;
  capacity_ = new_size;
}

void MemoryStream::Adopt(ByteBlock block, std::size_t size) {
  data_ = std::move(block);
  size_ = size;
  capacity_ = size;
}

void MemoryStream::Clear() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace updater
