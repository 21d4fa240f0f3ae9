// The two rsync runs that copy a store to a replica, as argument vectors, and what is read back
// from them.
//
//   1. objects/ and releases/ in one run with --hard-links, so that each payload on the replica is
//      a link of its object, as on the publisher (one copy on disk; prune on the replica sees what
//      its releases use). An object the replica holds already is not sent: rsync links the new
//      release's payload to it.
//   2. channels/ (links and their logs) and `current`, each link replaced by rsync's rename of a
//      new one, after run 1 has ended well: no replica points at a release it does not hold whole.
//
// What a killed publish or prune left (names starting with '.') and store.lock stay behind; so
// does nothing else. Neither run deletes an object or a release: one gone from the publisher
// leaves a replica at its own prune, which spares what a server there still serves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

// Payloads are packed where it pays already, so rsync's own compression (-z) is not asked for.
// A replica whose link stalls for this long ends the run, so the store's lock is not held for
// ever.
inline constexpr int kRsyncTimeoutSeconds = 300;

std::vector<std::string> ContentCopy(const std::filesystem::path& store,
                                     std::string_view destination);
std::vector<std::string> ChannelCopy(const std::filesystem::path& store,
                                     std::string_view destination);

// "Total bytes sent" of rsync's --stats; nothing when the text has no such line.
std::optional<std::uint64_t> TotalBytesSent(std::string_view stats);

// The host of an rsync destination, as ssh takes it ("user@host" of "user@host:path", of
// "host::module" and of "rsync://user@host:873/module"); empty for a local path (no ':' before
// the first '/').
std::string ReplicaHost(std::string_view destination);

}  // namespace updater::server
