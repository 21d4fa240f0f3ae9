/*
 * Makes a P-256 key pair with CNG and signs with it. The constructor opens the signing and hashing
 * providers, which stay open beside the key for the object's life, and rebuilds the public point
 * from an exported blob. Signing is two steps, a SHA-256 digest and then a signature over that
 * digest.
 */
#include "tests/support/signing_key.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/windows_api.h"
// After the Windows headers, which it needs.
#include <bcrypt.h>

namespace updater::test {

struct SigningKey::State {
  BCRYPT_ALG_HANDLE ecdsa = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  // The key goes before the provider it was made from. The null checks matter when the constructor
  // throws halfway and leaves later handles unset.
  ~State() {
    if (key != nullptr) ::BCryptDestroyKey(key);
    if (ecdsa != nullptr) ::BCryptCloseAlgorithmProvider(ecdsa, 0);
    if (sha256 != nullptr) ::BCryptCloseAlgorithmProvider(sha256, 0);
  }
};

SigningKey::SigningKey() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // A negative status is a failure, and the chain stops at the first one. A generated key can't be
  // used until it is finalized.
  if (::BCryptOpenAlgorithmProvider(&s.ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0 ||
      ::BCryptOpenAlgorithmProvider(&s.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      ::BCryptGenerateKeyPair(s.ecdsa, &s.key, 256, 0) < 0 ||
      ::BCryptFinalizeKeyPair(s.key, 0) < 0) {
    throw std::runtime_error("no test key");
  }
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  if (::BCryptExportKey(s.key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                        static_cast<ULONG>(blob.size()), &size, 0) < 0 ||
      size != blob.size()) {
    throw std::runtime_error("test key not exported");
  }
  // The blob holds a header, then X and Y of 32 bytes each, without the 0x04 that marks an
  // uncompressed point; adding it gives 65 bytes.
  public_key_[0] = std::byte{0x04};
  std::memcpy(public_key_.data() + 1, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
}

SigningKey::~SigningKey() = default;

platform::P256Signature SigningKey::Sign(std::span<const std::byte> message) const {
  unsigned char digest[32];
  platform::P256Signature signature{};
  ULONG size = 0;
  // The cast is there because CNG declares its input pointer non-const. The signature comes out as
  // r then s, 32 bytes each, so no DER needs unpacking.
  if (::BCryptHash(state_->sha256, nullptr, 0,
                   reinterpret_cast<PUCHAR>(const_cast<std::byte*>(message.data())),
                   static_cast<ULONG>(message.size()), digest, sizeof digest) < 0 ||
      ::BCryptSignHash(state_->key, nullptr, digest, sizeof digest,
                       reinterpret_cast<PUCHAR>(signature.data()),
                       static_cast<ULONG>(signature.size()), &size, 0) < 0 ||
      size != signature.size()) {
    throw std::runtime_error("test signature failed");
  }
  return signature;
}

}  // namespace updater::test
