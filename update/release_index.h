// The signed release index, "release.index": the text that a studio's signature vouches for, listed
// first in a signed release. It names every other listed file with its size, SHA-256 and checksum
// text, the release, its channel, a sequence number that only grows, the time of signing and the
// signing key (with endorsements of that key by older ones). The format, line by line:
//
//   updater-release-index 1
//   release <release id>
//   channel <channel name>
//   sequence <decimal, 1 to 2^63-1, no leading zeros>
//   signed <UTC time, YYYY-MM-DDTHH:MM:SSZ>
//   key <base64 of the 65-byte uncompressed P-256 point>
//   endorsement <base64 of an older key> <base64 of its 64-byte r||s>   (zero or more)
//   file <size> <SHA-256, 64 lowercase hex digits> <checksum text> <name>   (one per listed name)
//   signature <base64 of the 64-byte r||s over every byte before this line>
//
// Every line ends in one LF; fields are separated by one space; <name> is the rest of its line.
// An endorsement is the older key's signature over "updater-successor-key <base64 of key>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/release_crypto.h"

namespace updater {

// The index's listed name, and its first line.
inline constexpr std::string_view kReleaseIndexName = "release.index";
inline constexpr std::string_view kReleaseIndexHeader = "updater-release-index 1";
// What an older key signs to endorse its successor, before the successor's base64.
inline constexpr std::string_view kSuccessorKeyPrefix = "updater-successor-key ";
// The largest index read: some 100 bytes a file, for a few million files.
inline constexpr std::size_t kMaxReleaseIndexSize = 512u * 1024 * 1024;

struct IndexedFile {
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};
  std::string_view checksum_text;
  std::string_view name;
};

struct KeyEndorsement {
  platform::P256PublicKey older_key{};
  std::string_view older_key_text;  // its base64, as written
  platform::P256Signature signature{};
};

// An index as read; the views point into the text it was read from.
struct ReleaseIndex {
  std::string_view release;
  std::string_view channel;
  std::uint64_t sequence = 0;
  std::string_view signed_time;
  platform::P256PublicKey key{};
  std::string_view key_text;  // its base64, as written
  std::vector<KeyEndorsement> endorsements;
  std::vector<IndexedFile> files;
  std::string_view signed_bytes;  // every byte before the signature line
  platform::P256Signature signature{};
};

struct IndexReading {
  std::optional<ReleaseIndex> index;
  std::string refusal;  // why there is none: which line, and what is wrong with it
};

// Reads an index strictly: anything not exactly of the form above is refused with its reason.
// Checks no signature. Never throws but std::bad_alloc.
IndexReading ReadReleaseIndex(std::string_view text);

// Standard base64 (RFC 4648) with padding, of exactly `size` bytes, in its one canonical form;
// nothing when `text` is anything else.
std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text, std::size_t size);

// Whether the index is vouched for by `trusted`: its key is `trusted`, or an endorsement by
// `trusted` of its key verifies; and its signature verifies with its key. Empty when it is, else
// why not.
std::string RefusalOfSignature(const ReleaseIndex& index, const platform::P256PublicKey& trusted);

// The trusted key from its 88-character base64 text (as built in); nothing when it is no
// uncompressed point's text.
std::optional<platform::P256PublicKey> PublicKeyFromText(std::string_view text);

}  // namespace updater
