// The studio's signing key: ECDSA over P-256 with SHA-256, the one signature both OpenSSL's
// libcrypto and Windows' CNG (bcrypt.dll) offer, so that the updater checks it with the system's
// own library on either. The private part lives in a file of the studio's, outside the store: PEM
// PKCS#8 as libcrypto writes it, readable by its owner alone. It is never logged, printed or put
// in an error message. The public part is written as kPublicKeyTextLength characters of base64
// of the 65-byte uncompressed point (04 || X || Y), the text a studio pastes into the updater's
// brand command.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater::server {

// A key file that cannot be made or read, one that is no P-256 key, one that other users may
// read, a signature that cannot be made; the text names the file, never its content.
struct SigningError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kPublicKeyTextLength = 88;
inline constexpr std::size_t kSignatureLength = 64;  // r || s, 32 bytes each, big-endian
using Signature = std::array<std::byte, kSignatureLength>;

// Makes a new key and writes its private part to `path`, which must not exist yet (it is made
// with O_EXCL, mode 0600, and synced to disk); the public text.
std::string MakeKeyFile(const std::filesystem::path& path);

class SigningKey {
 public:
  // Reads the key file. Throws SigningError naming the file for one that cannot be read, is no
  // plain file, may be read or written by other users than its owner (group or other bits), or
  // holds no P-256 private key.
  static SigningKey FromFile(const std::filesystem::path& path);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  const std::string& PublicText() const { return public_text_; }
  // The signature of SHA-256(`message`).
  Signature Sign(std::string_view message) const;

 private:
  struct Pkey;
  explicit SigningKey(std::unique_ptr<Pkey> key);
  std::unique_ptr<Pkey> key_;
  std::string public_text_;
};

// Whether `public_text` is a public key text: base64 of a point on P-256, uncompressed.
bool IsPublicKeyText(std::string_view public_text);
// Whether `signature` is the signature of SHA-256(`message`) by the key `public_text` names;
// false too for a text that is no public key.
bool VerifySignature(std::string_view public_text, std::string_view message,
                     std::span<const std::byte> signature);

}  // namespace updater::server
