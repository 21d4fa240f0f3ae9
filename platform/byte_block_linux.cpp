/*
 * Allocates blocks, aligning those of 2 MiB and more for huge pages; both kinds are released with
 * free.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/byte_block.h"

namespace updater::platform {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

void FreeBlock::operator()(std::byte* block) const noexcept {
  std::free(block);
}

ByteBlock AllocateBlock(std::size_t size) {
  void* block = nullptr;
  // The upper bound keeps the rounding below from wrapping around.
  if (size >= kHugePage && size <= SIZE_MAX - kHugePage) {
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    block = std::aligned_alloc(kHugePage, rounded);
    if (block != nullptr) ::madvise(block, rounded, MADV_HUGEPAGE);  // a hint; fine if refused
  } else {
    block = std::malloc(size == 0 ? 1 : size);
  }
  if (block == nullptr) throw std::bad_alloc();
  return ByteBlock(static_cast<std::byte*>(block));
}

}  // namespace updater::platform
