/*
 * Makes the signed index that a release carries as its first payload, and reads back the sequence
 * numbers of indexes already held. MakeIndexPayload looks up the highest held number, gets the
 * next from the store's counter, signs the text and keeps it in objects/ under its content key.
 * ResignRelease reads an existing release's payloads through, then picks the new id, has the index
 * made and writes the release, in that order because the index contains the id. The caller's
 * writing lock must span these steps, so that no other writer takes the same id.
 */
#include "server/publish/signed_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "common/checksum.h"
#include "platform/unique_fd.h"
#include "server/publish/pending_file.h"
#include "server/publish/release_writer.h"
#include "server/sign/endorsements.h"
#include "server/store/content_key.h"
#include "server/store/payload_check.h"
#include "server/store/payload_content.h"
#include "server/store/release_files.h"
#include "server/store/release_origin.h"
#include "server/store/sequence_counter.h"
#include "server/store/whole_file.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using platform::UniqueFd;

constexpr std::uint32_t kLargestIndex = 64 * 1024 * 1024;  // an index of a million files fits
constexpr std::size_t kReadBlock = 1 << 20;

// The index of a release read from its first payload; empty when the release has none.
std::string HeldIndex(const Store& store, const std::string& id) {
  const UniqueFd folder = store.OpenRelease(id);
  const ReleaseFiles files = ReadReleaseWithoutPayloadChecks(folder.Get(), id);
  // An index counts only as the first entry, unpacked and at most 64 MiB; a first payload of 100
  // MiB gives an empty text even under the index's name. The limit is checked before the file is
  // read, since it is read whole into memory.
  if (files.entries.empty() || files.entries[0].name != kReleaseIndexName ||
      files.entries[0].packed || files.entries[0].payload_size > kLargestIndex) {
    return {};
  }
  // WriteRelease names payloads by position, so the first entry's file is "0".
  return ReadWholeFile(files.payloads.Get(), "0");
}

}  // namespace

ReleaseSigner ReleaseSigner::FromFiles(const SigningFiles& files) {
  ReleaseSigner signer{SigningKey::FromFile(files.key), {}};
  // Endorsements are read against the public half of this key, so the key has to be loaded first.
  signer.endorsements = ReadEndorsements(files.endorsements, signer.key.PublicText());
  return signer;
}

std::uint64_t HighestHeldSequence(const Store& store) {
  std::uint64_t highest = 0;
  for (const std::string& id : store.ReleaseIds()) {
    try {
      // A release whose index yields no sequence leaves the maximum alone: with 3, none and 7
      // held, the result is 7.
      if (const auto sequence = ReleaseIndexSequence(HeldIndex(store, id))) {
        highest = std::max(highest, *sequence);
      }
    } catch (const StoreError&) {
      // A release that cannot be read holds no number a player can have been given since.
    }
  }
  return highest;
}

std::optional<std::string> UnsignedChangeWarning(const Store& store, std::string_view channel,
                                                 const std::optional<std::string>& from,
                                                 std::string_view to) {
  if (!from) return std::nullopt;
  try {
    const auto held = ReleaseIndexSequence(HeldIndex(store, *from));
    if (!held) return std::nullopt;
    const auto next = ReleaseIndexSequence(HeldIndex(store, std::string(to)));
    const std::string why = next ? "its index is older (sequence " + std::to_string(*next) +
                                       ") than the one of release " + *from + " (" +
                                       std::to_string(*held) + ")"
                                 : "it is not signed, and release " + *from + " was";
    return "channel " + std::string(channel) + ": release " + std::string(to) + ": " + why +
           ": updaters that require the studio's signature refuse it, and their players stay "
           "on " +
           *from + "; --sign signs it";
  } catch (const StoreError&) {
    // Publish calls this once the release is already current, so an unreadable release costs the
    // warning and does not fail the publish.
    return std::nullopt;
  }
}

PreparedFile MakeIndexPayload(const Store& store, const ReleaseSigner& signer, std::string_view id,
                              std::string_view channel, std::int64_t unix_time,
                              const std::vector<IndexedFile>& files, bool on_disk) {
  ReleaseIndexFields fields;
  fields.release = std::string(id);
  fields.channel = std::string(channel);
  const std::uint64_t held = HighestHeldSequence(store);
  fields.sequence = on_disk ? TakeSequence(store, held) : PeekSequence(store, held);
  fields.signed_at = unix_time;
  fields.endorsements = signer.endorsements;
  fields.files = files;
  const std::string text = WriteReleaseIndex(fields, signer.key);
  // Tested before payload_size is narrowed to 32 bits below, so that the cast cannot cut the
  // length.
  if (text.size() > protocol::kLargestPayload) {
    throw SigningError("the index of " + std::to_string(files.size()) +
                       " files would be 2 GiB or more, more than the protocol carries");
  }
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  ContentKey key;
  key.Add(bytes);
  PreparedFile prepared;
  prepared.object = key.Finish();
  prepared.entry.name = std::string(kReleaseIndexName);
  prepared.entry.checksum_text = ChecksumText(ExtendChecksum(0, bytes));
  // Left unpacked because HeldIndex reads the payload as plain text and passes over a packed first
  // entry. The payload's size is then also the content's size, which Publish relies on when it
  // adds it to both totals.
  prepared.entry.packed = false;
  prepared.entry.payload_size = static_cast<std::uint32_t>(text.size());
  // Set in a dry run too, where it tells what a real publish would store.
  prepared.stored_now = text.size();
  PendingFile file(store, on_disk);
  file.Write(bytes);
  // The name is the key of the very bytes written above. In a dry run there is no file and this
  // does nothing.
  file.Keep(store.Objects() / prepared.object);
  return prepared;
}

std::string ResignRelease(const Store& store, const ReleaseSigner& signer, std::string_view id,
                          std::string_view channel) {
  const UniqueFd folder = store.OpenRelease(id);
  const ReleaseFiles release = ReadReleaseCheckingPayloads(folder.Get(), id);
  std::vector<ReleasePayload> payloads;
  std::vector<IndexedFile> indexed;
  std::vector<std::byte> buffer(kReadBlock);
  for (std::size_t i = 0; i < release.entries.size(); ++i) {
    const ManifestEntry& entry = release.entries[i];
    if (i == 0 && entry.name == kReleaseIndexName) continue;  // replaced by the new index
    // Reached by a matching name at a later position, or by a first entry that matches without
    // being spelled exactly as the index's name.
    if (IsReleaseIndexName(entry.name)) {
      throw StoreError(PayloadName(id, i, entry) +
                       ": a file named as the index cannot be signed (it would overwrite the "
                       "index in the players' folders)");
    }
    const UniqueFd payload = OpenPayload(release.payloads.Get(), i, entry.payload_size);
    if (!payload.Valid())
      throw StoreError(SystemError(PayloadName(id, i, entry) + ": cannot open"));
    const PayloadContent content = ReadPayloadContent(payload.Get(), entry.packed, buffer);
    if (!content.damage.empty())
      throw StoreError(PayloadName(id, i, entry) + ": " + content.damage);
    if (ChecksumText(content.checksum) != entry.checksum_text) {
      throw StoreError(PayloadName(id, i, entry) + ": its content's checksum is " +
                       ChecksumText(content.checksum) + ", not the listed " + entry.checksum_text +
                       " (verify names the damage)");
    }
    // Size and key are those of the content as just read, not of the stored payload: for a packed
    // file entry.payload_size is the packed length.
    indexed.push_back({entry.name, content.content_size, content.key, entry.checksum_text});
    // The name is the position in the old release; the new position follows from the order of this
    // vector. In an unsigned release old payload 0 becomes 1 once the index is put in front; in a
    // signed one the old index was skipped, so old payload 1 stays 1.
    payloads.push_back({release.payloads.Get(), std::to_string(i), entry});
  }
  const std::int64_t now = std::time(nullptr);
  // Chosen before the index is signed and handed to WriteRelease below, so that the folder's name
  // and the id inside the index agree.
  const std::string new_id = NextIdOf(store, now);
  const PreparedFile index = MakeIndexPayload(store, signer, new_id, channel, now, indexed, true);
  UniqueFd objects(::open(store.Objects().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!objects.Valid()) throw StoreError(SystemError("cannot open " + store.Objects().string()));
  // Goes to the front because HeldIndex looks for an index nowhere else. The entries now come from
  // two folders, objects/ and the old release's payloads/, and both descriptors must stay open
  // until WriteRelease has linked them.
  payloads.insert(payloads.begin(), ReleasePayload{objects.Get(), index.object, index.entry});
  return WriteRelease(store, payloads, {release.label, new_id, BuildOf(store, id)});
}

}  // namespace updater::server
