// A P-256 signing key made for one test run, and the signed release index written with it, as the
// studio's publish writes one: the signer that the updater's checks are tested against. Made with
// the system's own cryptography (libcrypto, CNG), as the updater verifies.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/release_crypto.h"

namespace updater::test {

class SigningKey {
 public:
  SigningKey();  // a fresh key
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const platform::P256PublicKey& Public() const { return public_key_; }
  // The 88-character base64 of the public point, as an updater is built with it.
  std::string PublicText() const;
  platform::P256Signature Sign(std::span<const std::byte> message) const;
  platform::P256Signature Sign(std::string_view message) const {
    return Sign(std::as_bytes(std::span(message)));
  }

  struct State;

 private:
  std::unique_ptr<State> state_;
  platform::P256PublicKey public_key_{};
};

std::string Base64(std::span<const std::byte> bytes);

// One listed file of a release, as the index names it.
struct IndexedContent {
  std::string name;
  std::string content;
  std::string checksum_text;  // empty: the "%u" of the content's checksum
};

struct IndexContents {
  std::string release = "20270104-1";
  std::string channel = "live";
  std::uint64_t sequence = 1;
  std::string signed_time = "2027-01-04T12:00:00Z";
  std::vector<IndexedContent> files;
  std::vector<const SigningKey*> endorsed_by;  // older keys that endorse the signing key
};

// The index's text signed by `key`, every byte as the format has it.
std::string SignedIndex(const SigningKey& key, const IndexContents& contents);

// The checksum text of content, as listed.
std::string ChecksumTextOf(std::string_view content);
// The SHA-256 of content, in lowercase hexadecimal.
std::string Sha256Hex(std::string_view content);

}  // namespace updater::test
