/*
 * Computes SHA-256 digests and checks P-256 signatures with Windows CNG. A hash owns its provider
 * and one hash object at a time; finishing destroys that object and creates the next from the same
 * provider. A signature check opens its own providers, wraps X and Y in a CNG key blob, hashes the
 * message itself and verifies that digest against the raw r||s, which needs no conversion here.
 * Hash failures throw, while a failed step of a check gives false.
 */
#include "platform/release_crypto.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/windows_api.h"
// After the Windows headers, which it needs.
#include <bcrypt.h>

namespace updater::platform {
namespace {

// Error and warning codes have the top bit set, which makes the signed NTSTATUS negative.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// An algorithm provider of CNG, opened for the one call or hash that uses it.
class Algorithm {
 public:
  // A failed open leaves a null handle instead of throwing, so callers test Get() before they use
  // it.
  explicit Algorithm(LPCWSTR name) {
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_ != nullptr) ::BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

PUCHAR Bytes(std::span<const std::byte> bytes) {
  // CNG's inputs are declared writable but are only read.
  return reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
}

}  // namespace

struct Sha256::State {
  Algorithm algorithm{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;

  void Start() {
    if (algorithm.Get() == nullptr ||
        !Succeeded(::BCryptCreateHash(algorithm.Get(), &hash, nullptr, 0, nullptr, 0, 0))) {
      hash = nullptr;
      throw std::runtime_error("SHA-256 cannot be started");
    }
  }
  // This body runs before the members are destroyed, so the hash goes before the provider it was
  // made from.
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->Start();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::byte> bytes) {
  // One call takes at most 4 GiB less a byte.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB keep the cast to ULONG exact: 2.5 GiB goes in as 1, 1 and 0.5.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    if (!Succeeded(::BCryptHashData(state_->hash, Bytes(bytes.first(piece)),
                                    static_cast<ULONG>(piece), 0))) {
      throw std::runtime_error("SHA-256 failed");
    }
    bytes = bytes.subspan(piece);
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  const bool finished = Succeeded(::BCryptFinishHash(
      state_->hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0));
  ::BCryptDestroyHash(state_->hash);
  // Cleared before anything below can throw, so that the destructor does not destroy the same hash
  // twice.
  state_->hash = nullptr;
  if (!finished) throw std::runtime_error("SHA-256 failed");
  state_->Start();
  return digest;
}

bool VerifyP256Signature(const P256PublicKey& public_key, std::span<const std::byte> message,
                         const P256Signature& signature) noexcept {
  if (public_key[0] != std::byte{0x04}) return false;  // CNG takes X and Y alone
  // Allocating the blob can throw, and an exception must not leave this noexcept function.
  try {
    const Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    const Algorithm sha256(BCRYPT_SHA256_ALGORITHM);
    if (ecdsa.Get() == nullptr || sha256.Get() == nullptr) return false;

    constexpr std::size_t kCoordinate = 32;
    // An 8-byte header, then X and Y, make 72 bytes; the copy from the key starts at its byte 1 to
    // leave out the 0x04.
    std::vector<std::byte> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinate);
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinate};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, public_key.data() + 1, 2 * kCoordinate);
    KeyHandle key;
    if (!Succeeded(::BCryptImportKeyPair(ecdsa.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.Out(),
                                         Bytes(blob), static_cast<ULONG>(blob.size()), 0))) {
      return false;
    }
    // BCryptHash takes a 32-bit length: without this test a message of exactly 4 GiB would have
    // its size cast to 0 and be hashed as empty.
    if (message.size() > 0xFFFFFFFFu) return false;
    Sha256Digest digest;
    if (!Succeeded(::BCryptHash(
            sha256.Get(), nullptr, 0, Bytes(message), static_cast<ULONG>(message.size()),
            reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size())))) {
      return false;
    }
    return Succeeded(::BCryptVerifySignature(key.Get(), nullptr, Bytes(digest),
                                             static_cast<ULONG>(digest.size()), Bytes(signature),
                                             static_cast<ULONG>(signature.size()), 0));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace updater::platform
