/*
 * Ties an update's file list to a signed index, so that the files fetched later can be held to the
 * sizes and digests the index states. While the list is read, SignedRelease keeps the index's
 * checksum text, a running hash and count of the other entries, and the places of those to be
 * fetched. ObtainReleaseIndex must run after the whole list was taken: it finds the index locally
 * or fetches it, and Accept compares it with what was gathered. Only after acceptance may
 * ExpectedFor be asked about a fetched file.
 */
#include "update/release_check.h"

#include <cstdio>
#include <exception>

#include "common/checksum.h"
#include "update/check_session.h"
#include "update/file_fetch.h"

namespace updater {
namespace {

// The list's entries and the index's files are hashed alike: each name and checksum text behind
// its length, so that no two lists hash as one.
void HashEntry(platform::Sha256& hash, std::string_view name, std::string_view checksum_text) {
  // Without the lengths, the name "ab" with text "1" and the name "a" with text "b1" would both
  // feed "ab1" to the hash.
  for (const std::string_view field : {name, checksum_text}) {
    std::array<std::byte, 8> length;
    for (std::size_t i = 0; i < length.size(); ++i) {
      // Least significant byte first, in eight bytes whatever the width of size_t: a length of 300
      // gives 0x2C, 0x01 and six zero bytes.
      length[i] = static_cast<std::byte>(static_cast<std::uint64_t>(field.size()) >> (8 * i));
    }
    hash.Update(length);
    hash.Update(std::as_bytes(std::span(field)));
  }
}

}  // namespace

SignedRelease::SignedRelease(const platform::P256PublicKey& trusted) : trusted_(trusted) {}

bool SignedRelease::TakeIndexEntry(std::string_view name, std::string_view checksum_text) {
  // The index's own entry enters neither the hash nor the count, because Accept compares those
  // with the files named inside the index.
  if (name != kReleaseIndexName) return false;
  index_checksum_text_ = checksum_text;
  return true;
}

void SignedRelease::TakeEntry(std::string_view name, std::string_view checksum_text, bool fetched) {
  HashEntry(list_hash_, name, checksum_text);
  // The place is taken before the count moves on, so it counts from 0 and matches a position in
  // the index's files.
  if (fetched) fetched_positions_.push_back(static_cast<std::uint32_t>(list_entries_));
  ++list_entries_;
}

std::string SignedRelease::Accept(std::string text, std::optional<std::string_view> local_text) {
  text_ = std::move(text);
  IndexReading reading = ReadReleaseIndex(text_);
  if (!reading.index) return "the index is malformed (" + reading.refusal + ")";
  const ReleaseIndex& index = *reading.index;
  // The signature is checked before the file names or the sequence are relied on.
  if (std::string why = RefusalOfSignature(index, trusted_); !why.empty()) {
    return "the index is refused: " + why;
  }
  platform::Sha256 index_hash;
  for (const IndexedFile& file : index.files) HashEntry(index_hash, file.name, file.checksum_text);
  // Equal counts and hashes mean the same entries in the same order, and ExpectedFor depends on
  // that order.
  if (index.files.size() != list_entries_ || index_hash.Finish() != list_hash_.Finish()) {
    return "the list's names or checksum texts are not the index's";
  }
  if (local_text && *local_text != text_) {
    // The game folder's index sets the floor only when it is itself one the key vouches for.
    const IndexReading local = ReadReleaseIndex(*local_text);
    if (local.index && RefusalOfSignature(*local.index, trusted_).empty()) {
      // With a local sequence of 9, an index of 8 is refused here, another index of 9 with
      // different bytes is refused below, and 10 passes.
      if (index.sequence < local.index->sequence) {
        return "the index is older (sequence " + std::to_string(index.sequence) +
               ") than the game folder's (sequence " + std::to_string(local.index->sequence) + ")";
      }
      if (index.sequence == local.index->sequence) {
        return "the index has the game folder's sequence (" + std::to_string(index.sequence) +
               ") but other bytes";
      }
    }
  }
  // Set only on acceptance; every refusal above leaves index_ empty.
  index_ = std::move(reading.index);
  return {};
}

const IndexedFile& SignedRelease::ExpectedFor(std::size_t fetch_ordinal) const {
  // If the first and third of three entries were fetched, the places are {0, 2} and ordinal 1
  // gives files[2]. An index must have been accepted and the ordinal must be below the number of
  // fetched entries, as neither is checked.
  return index_->files[fetched_positions_[fetch_ordinal]];
}

std::optional<std::string> ReadLocalIndex(CheckSession& session) {
  const auto file = session.folder->OpenForReading(kReleaseIndexName);
  if (!file) return std::nullopt;
  std::string text;
  char piece[64 * 1024];
  for (;;) {
    const long got = file->Read(std::as_writable_bytes(std::span(piece)));
    // A read error drops what was read so far, so a partial index is treated like a missing one
    // and gets fetched.
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    // Checked before appending, so the text never grows beyond the limit.
    if (text.size() + static_cast<std::size_t>(got) > kMaxReleaseIndexSize) return std::nullopt;
    text.append(piece, static_cast<std::size_t>(got));
  }
}

bool ObtainReleaseIndex(CheckSession& session, bool& fetched) {
  SignedRelease& release = *session.signed_release;
  const std::string name(kReleaseIndexName);
  std::optional<std::string> local_text = ReadLocalIndex(session);
  // The local copy stands for the listed index when its checksum text is the list's, as for any
  // file.
  fetched = !local_text || ChecksumText(FileChecksum(std::as_bytes(std::span(*local_text)))) !=
                               release.IndexChecksumText();
  std::string refusal;
  std::optional<std::string> text;
  std::uint32_t start_tick = 0;
  if (!fetched) {
    text = std::move(local_text);
    // A moved-from optional still holds a string; without the reset, Accept would compare the
    // index with that leftover.
    local_text.reset();
  } else {
    MemoryFetch got = FetchIntoMemory(session, name, kMaxReleaseIndexSize, start_tick);
    // No message here: FetchIntoMemory has already logged the failure.
    if (got.outcome == MemoryFetch::Outcome::EndOfFetch) return false;
    if (got.outcome == MemoryFetch::Outcome::TooLarge) {
      refusal = "the index is larger than an index can be";
    } else {
      text = std::move(got.content);
    }
  }
  try {
    // An empty refusal means that text was set on one of the paths above. Accept may throw, for
    // instance when memory runs out, and that too ends as a refusal.
    if (refusal.empty()) refusal = release.Accept(std::move(*text), local_text);
  } catch (const std::exception& error) {
    refusal = std::string("the index could not be checked: ") + error.what();
  }
  if (!refusal.empty()) {
    session.Log(Msg::NotSigned);
    std::fprintf(stderr, "Updater: the update is refused: %s\n", refusal.c_str());
    return false;
  }
  // Stored only once accepted, so a refused index leaves the game folder's copy, and the sequence
  // floor it sets, untouched.
  if (fetched)
    StoreFetchedFile(session, name, std::as_bytes(std::span(release.Text())), start_tick);
  return true;
}

}  // namespace updater
