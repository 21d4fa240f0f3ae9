// Uninitialised blocks of bytes for payloads and unpacked files.
//
// On Linux large blocks are backed by transparent huge pages where the system offers them: the
// first write to fresh memory costs a page fault per page, and with 4 KiB pages that alone holds a
// write to a few hundred MB/s on virtual machines, well below the network and the disk. Elsewhere
// a block is a plain allocation.
#pragma once

#include <cstddef>
#include <memory>

namespace updater::platform {

struct FreeBlock {
  void operator()(std::byte* block) const noexcept;
};
using ByteBlock = std::unique_ptr<std::byte[], FreeBlock>;

// A block of at least `size` bytes (a valid, distinct block also for 0). Throws std::bad_alloc.
ByteBlock AllocateBlock(std::size_t size);

}  // namespace updater::platform
