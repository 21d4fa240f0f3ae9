// The index's text and the helpers of signing_key.h that need no system's cryptography beyond
// SHA-256.
#include <cstdio>

#include "common/checksum.h"
#include "tests/support/signing_key.h"
#include "update/release_index.h"

namespace updater::test {

// Packs three bytes into 24 bits and cuts them into four 6-bit digits; missing bytes count as zero
// and their digits become '='. The single byte 0x4D gives 0x4D0000, digits 19 and 16, so "TQ==".
// Empty input gives empty text.
std::string Base64(std::span<const std::byte> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      bits = bits << 8 | (j < left ? static_cast<std::uint32_t>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      text += j <= left ? kAlphabet[(bits >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return text;
}

std::string SigningKey::PublicText() const {
  return Base64(public_key_);
}

std::string ChecksumTextOf(std::string_view content) {
  return ChecksumText(FileChecksum(std::as_bytes(std::span(content))));
}

std::string Sha256Hex(std::string_view content) {
  platform::Sha256 hash;
  hash.Update(std::as_bytes(std::span(content)));
  std::string hex;
  for (const std::byte b : hash.Finish()) {
    // Two digits and the terminating null that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    hex += two;
  }
  return hex;
}

// The text is built strictly in order, because the signature covers every byte before its own
// line, the last newline included.
std::string SignedIndex(const SigningKey& key, const IndexContents& contents) {
  std::string text = std::string(kReleaseIndexHeader) + "\n";
  text += "release " + contents.release + "\n";
  text += "channel " + contents.channel + "\n";
  text += "sequence " + std::to_string(contents.sequence) + "\n";
  text += "signed " + contents.signed_time + "\n";
  text += "key " + key.PublicText() + "\n";
  // An older key signs the prefix followed by the new key's base64 text, not its raw bytes, so an
  // endorsement doesn't depend on the release's other fields.
  for (const SigningKey* older : contents.endorsed_by) {
    text += "endorsement " + older->PublicText() + " " +
            Base64(older->Sign(std::string(kSuccessorKeyPrefix) + key.PublicText())) + "\n";
  }
  for (const IndexedContent& file : contents.files) {
    // A given checksum text goes in verbatim, so a test can list one that disagrees with the
    // content while size and SHA-256 still match it. Files keep the caller's order, duplicates
    // included.
    text += "file " + std::to_string(file.content.size()) + " " + Sha256Hex(file.content) + " " +
            (file.checksum_text.empty() ? ChecksumTextOf(file.content) : file.checksum_text) + " " +
            file.name + "\n";
  }
  text += "signature " + Base64(key.Sign(text)) + "\n";
  return text;
}

}  // namespace updater::test
