/*
 * Takes blocks from malloc and gives them back with free through the pointer's deleter.
 */
#include <cstdlib>
#include <new>

#include "platform/byte_block.h"

namespace updater::platform {

void FreeBlock::operator()(std::byte* block) const noexcept {
  std::free(block);
}

ByteBlock AllocateBlock(std::size_t size) {
  // malloc(0) may return null, which would pass for exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return ByteBlock(static_cast<std::byte*>(block));
}

}  // namespace updater::platform
