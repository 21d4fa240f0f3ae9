// The store's sequence of signed indexes: one counter for all channels, STORE/sequence (the last
// number taken, decimal, one line), so that every index a store signs carries a higher number
// than any before it, whichever channel and command signed it. An updater refuses an index whose
// number is lower than the one it holds: that is what stops an old release from being replayed.
#pragma once

#include <cstdint>

#include "server/store/store.h"

namespace updater::server {

// The next number: one more than both the counter and `at_least` (the highest number an index the
// store holds carries, for a store whose counter did not come with it), noted on disk (synced,
// renamed into place) before it is returned. The caller holds the store's writing lock. Throws
// StoreError for a counter that cannot be read or written, or one whose text no store wrote,
// rather than start again from a number updaters would refuse.
std::uint64_t TakeSequence(const Store& store, std::uint64_t at_least);
// The number the next TakeSequence would give, for a dry run; nothing is written.
std::uint64_t PeekSequence(const Store& store, std::uint64_t at_least);

}  // namespace updater::server
