// The signed release index: a listed file of the release, `release.index`, first in the list,
// that names the release, its channel, a sequence number that only grows in the store, when it
// was signed, and for every other listed name its size, SHA-256 and checksum text, under the
// studio's signature. Its format (version 1), byte for byte, every line ending in one LF:
//
//   updater-release-index 1
//   release ID
//   channel NAME
//   sequence N                    1 to 2^63-1, decimal, no leading zero
//   signed YYYY-MM-DDTHH:MM:SSZ   UTC
//   key PUBLIC-KEY-TEXT           the key that made the signature (signing_key.h)
//   endorsement OLDER-KEY SIG     zero or more: OLDER-KEY's signature of
//                                 "updater-successor-key PUBLIC-KEY-TEXT" (endorsements.h)
//   file SIZE SHA256 CHECKSUM NAME   one per listed name after the index, in list order; NAME is
//                                 the rest of the line, the listed bytes exactly
//   signature SIG                 of every byte before this line
//
// SIG is base64 of the 64-byte r || s. An updater built with a studio's key trusts nothing this
// file does not vouch for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/sign/signing_key.h"

namespace updater::server {

inline constexpr std::string_view kReleaseIndexName = "release.index";
inline constexpr std::string_view kReleaseIndexHeader = "updater-release-index 1";
inline constexpr std::uint64_t kLargestSequence = (std::uint64_t{1} << 63) - 1;

struct IndexedFile {
  std::string name;           // as listed
  std::uint64_t size = 0;     // of the file's content (unpacked)
  std::string sha256;         // of the content, lowercase hex
  std::string checksum_text;  // as listed
};

struct ReleaseIndexFields {
  std::string release;
  std::string channel;
  std::uint64_t sequence = 0;
  std::int64_t signed_at = 0;             // Unix time
  std::vector<std::string> endorsements;  // whole "endorsement …" lines, without their LF
  std::vector<IndexedFile> files;
};

// The index's text, signed with `key`. Throws SigningError for what the format cannot carry:
// a name holding CR or LF (naming it), an empty name, a checksum text or id with a space or a
// control character, a SHA-256 that is not 64 lowercase hex digits, a sequence out of range.
std::string WriteReleaseIndex(const ReleaseIndexFields& fields, const SigningKey& key);

// The sequence line's number of an index text; nothing for text that starts otherwise than an
// index of this format or has no such line in its place.
std::optional<std::uint64_t> ReleaseIndexSequence(std::string_view text);

// Whether a listed name is the index's own, as Windows takes names (letter case does not count):
// a build's own file of that name would overwrite the index in the game folder.
bool IsReleaseIndexName(std::string_view listed_name);

}  // namespace updater::server
