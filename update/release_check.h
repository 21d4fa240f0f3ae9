// The updater's side of signed releases, for a check that holds the studio's public key: the list
// must start with the index ("release.index"); the index must be vouched for by the key, name
// exactly the list's other entries (no file of another release mixed in), and be no older than
// the valid index already in the game folder (no rollback); and each fetched file is kept only
// when its size and SHA-256 are the index's (content_check.h). Private to the update client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/release_crypto.h"
#include "update/release_index.h"

namespace updater {

struct CheckSession;

// What a check learns of a signed release while it runs.
class SignedRelease {
 public:
  explicit SignedRelease(const platform::P256PublicKey& trusted);

  // The list's first entry: false when it is not the index's own.
  bool TakeIndexEntry(std::string_view name, std::string_view checksum_text);
  // Each later entry, in list order; `fetched` when it went on the fetch list.
  void TakeEntry(std::string_view name, std::string_view checksum_text, bool fetched);

  // The checksum text that the list gives the index.
  const std::string& IndexChecksumText() const { return index_checksum_text_; }

  // Takes the index's text (fetched, or the local copy) and decides: empty when it is accepted,
  // else why not. `local_text` is the game folder's current index, if any, for the rollback rule.
  std::string Accept(std::string text, std::optional<std::string_view> local_text);

  // What the n-th name of the fetch list (from 0) must be, once an index is accepted.
  const IndexedFile& ExpectedFor(std::size_t fetch_ordinal) const;

  const std::string& Text() const { return text_; }

 private:
  platform::P256PublicKey trusted_;
  std::string index_checksum_text_;
  platform::Sha256 list_hash_;  // of the list's entries after the index's, in order
  std::uint64_t list_entries_ = 0;
  std::vector<std::uint32_t> fetched_positions_;  // each fetched entry's place among them
  std::string text_;
  std::optional<ReleaseIndex> index_;
};

// After the list, for a check with a key: reads the local index when the list gives its checksum
// text, else fetches it; accepts it (see SignedRelease::Accept) and stores a fetched one like any
// file. False when the check must end: the dialogue failed, or the index was refused (logged as
// "The update is not signed by the game's publisher.", the reason on standard error). `fetched`
// tells whether it was fetched.
bool ObtainReleaseIndex(CheckSession& session, bool& fetched);

// The local file's whole content, when it is there and at most kMaxReleaseIndexSize bytes.
std::optional<std::string> ReadLocalIndex(CheckSession& session);

}  // namespace updater
