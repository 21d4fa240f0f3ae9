// Publishing: a folder of the game's files becomes an immutable release in the store, made current
// in one step. Payloads are kept by content, so a file that did not change since an earlier
// publish is neither copied nor packed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/publish/listed_name.h"
#include "server/publish/signing_files.h"
#include "server/publish/update_cost.h"
#include "server/store/store.h"

namespace updater::server {

// A file the protocol cannot carry or a Windows player's disk cannot hold, a link leading out of
// the source, or a file or folder that cannot be read; the text names the file.
struct PublishError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublishOptions {
  std::filesystem::path store;
  std::filesystem::path source;
  NameBytes names = NameBytes::AsOnDisk;
  // Files and folders left out: shell patterns (fnmatch) matched against the path below the
  // source with `/` between folders, or against the last part alone when a pattern has no `/`.
  std::vector<std::string> excludes;
  // Names a Windows player's disk cannot store (a device, a data stream, "?", a trailing dot):
  // published with a warning instead of refused, for studios whose players are all on Linux.
  bool allow_unstorable_names = false;
  int level = 9;                    // zlib's level for packed payloads
  unsigned threads = 0;             // 0: one per core
  std::optional<std::size_t> keep;  // prune to the newest N releases afterwards
  // Measures the release and what it costs the players, and changes nothing in the store.
  bool dry_run = false;
  std::string channel{kLiveChannel};  // the channel the release becomes current in
  std::string label;                  // the studio's name for the build; empty: none
  // The key the release's index is signed with, and the endorsements it carries; without a key
  // the release has no index and is published exactly as before signing existed.
  SigningFiles signing;
};

struct PublishSummary {
  std::string release;  // empty after a dry run
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // the files' own sizes
  std::size_t packed_files = 0;
  std::uint64_t packed_bytes = 0;   // payload bytes of the packed files
  std::uint64_t payload_bytes = 0;  // everything the release sends
  std::size_t packed_now = 0;       // files packed by this publish (the rest came from the store)
  std::uint64_t stored_now = 0;     // payload bytes this publish added to the store
  std::chrono::duration<double> time{};
  UpdateCost cost;  // against the release the channel's players hold
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // what the players should know of the release
};

// Throws PublishError (or StoreError, or SigningError before anything is written) with nothing
// made current; the store keeps only payloads.
// Unless a dry run, refuses a store that belongs to another user before writing anything (see
// store_owner.h).
PublishSummary Publish(const PublishOptions& options);

}  // namespace updater::server
