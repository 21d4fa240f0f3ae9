// SHA-256 and the check of an ECDSA P-256 signature, from the system's own cryptography: OpenSSL's
// libcrypto on Linux (release_crypto_posix.cpp), CNG's bcrypt.dll on Windows
// (release_crypto_win.cpp), so that updater.exe still needs only Windows' own DLLs.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace updater::platform {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::byte, kSha256Size>;

// An uncompressed P-256 point: 0x04, then X and Y, 32 bytes each, big-endian.
inline constexpr std::size_t kP256PublicKeySize = 65;
using P256PublicKey = std::array<std::byte, kP256PublicKeySize>;
// An ECDSA signature as r||s, 32 bytes each, big-endian, zero padded (CNG's form).
inline constexpr std::size_t kP256SignatureSize = 64;
using P256Signature = std::array<std::byte, kP256SignatureSize>;

// A SHA-256 taken over bytes given piece by piece. Throws std::runtime_error when the system's
// library refuses (which it does only when it is broken or out of memory).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::byte> bytes);
  // The digest of every byte given so far; the hash then starts again from nothing.
  Sha256Digest Finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// True when `signature` is the ECDSA P-256 signature, over the SHA-256 of `message`, of the key
// `public_key`. False for anything else, a key that is no point of the curve included; never
// throws.
bool VerifyP256Signature(const P256PublicKey& public_key, std::span<const std::byte> message,
                         const P256Signature& signature) noexcept;

}  // namespace updater::platform
