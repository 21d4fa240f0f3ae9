// Proof that a store is intact: every object's content against the SHA-256 its name holds (a
// packed object unpacked first, as a player would), and every release against its manifest: each
// payload there, of the listed size and kind, with the CRC-32 text the list sends, and its object
// still in objects/. What neither holds by a publish's doing (a stray file in objects/ or in a
// release's payloads/) is named too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace updater::server {

struct VerifyReport {
  std::size_t objects = 0;
  std::size_t releases = 0;
  std::uint64_t bytes_read = 0;
  // One line each: a stray file, a damaged object with the releases that use it, or a release's
  // damage naming the manifest line and payload. Empty when the store is intact.
  std::vector<std::string> problems;
};

// Reads the objects on `threads` threads at once (0: one per core). Throws StoreError only when
// the store itself cannot be listed.
VerifyReport Verify(const Store& store, unsigned threads = 0);

}  // namespace updater::server
