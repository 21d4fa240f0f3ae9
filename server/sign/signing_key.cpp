#include "server/sign/signing_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"
#include "server/sign/base64.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

constexpr std::size_t kPointLength = 65;        // 04 || X || Y
constexpr std::size_t kLargestKeyFile = 16384;  // a PEM P-256 key is about 240 bytes
constexpr const char* kCurve = "prime256v1";    // P-256, as libcrypto names it

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SigFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key's text is kept out of libcrypto's error queue, which a later message might print.
void ForgetLibraryErrors() {
  ERR_clear_error();
}

std::string SystemReason() {
  return std::strerror(errno);
}

// The public point of the key, uncompressed; empty when the key has none of that form.
std::string PublicTextOf(EVP_PKEY* key) {
  unsigned char point[kPointLength];
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                      &length) != 1 ||
      length != kPointLength || point[0] != 0x04) {
    ForgetLibraryErrors();
    return {};
  }
  return EncodeBase64(std::as_bytes(std::span(point)));
}

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  const bool p256 = EVP_PKEY_is_a(key, "EC") &&
                    EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group,
                                                   sizeof group, &length) == 1 &&
                    std::string_view(group, length) == kCurve;
  ForgetLibraryErrors();
  return p256;
}

// libcrypto asks for a pass phrase on the terminal for an encrypted key: none is given, so such
// a file is refused instead of waiting for a person.
int NoPassPhrase(char*, int, int, void*) {
  return -1;
}

// Writes all of `bytes`; false with errno set when that fails.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = RetryOnEintr([&] { return ::write(fd, bytes, size); });
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

PkeyPtr PublicKeyOf(std::string_view public_text) {
  const auto point = DecodeBase64(public_text);
  if (public_text.size() != kPublicKeyTextLength || !point || point->size() != kPointLength ||
      (*point)[0] != std::byte{0x04}) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(),
                                       point->size()) != 1) {
    ForgetLibraryErrors();
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ForgetLibraryErrors();
    return nullptr;
  }
  PkeyPtr key(made);
  // A point off the curve is no key (an invalid-curve point would leak nothing here, since only
  // signatures are checked with it, but it is no studio's key either).
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new(key.get(), nullptr));
  const bool valid = check && EVP_PKEY_public_check(check.get()) == 1;
  ForgetLibraryErrors();
  return valid ? std::move(key) : nullptr;
}

}  // namespace

struct SigningKey::Pkey {
  PkeyPtr key;
};

SigningKey::SigningKey(std::unique_ptr<Pkey> key) : key_(std::move(key)) {
  public_text_ = PublicTextOf(key_->key.get());
}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

std::string MakeKeyFile(const fs::path& path) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    ForgetLibraryErrors();
    throw SigningError("cannot make a P-256 key");
  }
  const std::string public_text = PublicTextOf(key.get());
  // The PEM text is held in libcrypto's secure heap where it has one, and cleared when freed.
  std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_secmem()));
  if (!pem || public_text.empty() ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ForgetLibraryErrors();
    throw SigningError("cannot encode the new key");
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(pem.get(), &text);

  const std::string shown = path.string();
  UniqueFd file(RetryOnEintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!file.Valid()) {
    if (errno == EEXIST) {
      throw SigningError(shown +
                         " exists already: keygen never writes over a key (players' "
                         "updaters may trust it); name a new file");
    }
    throw SigningError("cannot make " + shown + ": " + SystemReason());
  }
  // The mode the file is made with is cut by the umask; 0600 is what it must be, no less.
  if (::fchmod(file.Get(), 0600) != 0 ||
      !WriteAll(file.Get(), text, static_cast<std::size_t>(length)) || ::fsync(file.Get()) != 0) {
    const std::string reason = SystemReason();
    ::unlink(path.c_str());
    throw SigningError("cannot write " + shown + ": " + reason);
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.Valid()) ::fsync(folder_fd.Get());
  return public_text;
}

SigningKey SigningKey::FromFile(const fs::path& path) {
  const std::string shown = path.string();
  UniqueFd file(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!file.Valid())
    throw SigningError("cannot open the key file " + shown + ": " + SystemReason());
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    throw SigningError("cannot read the key file " + shown + ": " + SystemReason());
  }
  if (!S_ISREG(info.st_mode)) throw SigningError("the key file " + shown + " is no plain file");
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw SigningError("the key file " + shown + " may be read or written by other users than " +
                       "its owner (mode " + mode + "): a signing key is its owner's alone; " +
                       "chmod 600 " + shown);
  }
  if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kLargestKeyFile) {
    throw SigningError("the key file " + shown + " is no key as update-server keygen writes");
  }
  std::vector<char> text(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t done =
        RetryOnEintr([&] { return ::read(file.Get(), text.data() + got, text.size() - got); });
    if (done < 0) {
      OPENSSL_cleanse(text.data(), text.size());
      throw SigningError("cannot read the key file " + shown + ": " + SystemReason());
    }
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  PkeyPtr key;
  {
    std::unique_ptr<BIO, BioFree> pem(BIO_new_mem_buf(text.data(), static_cast<int>(got)));
    if (pem) key.reset(PEM_read_bio_PrivateKey(pem.get(), nullptr, NoPassPhrase, nullptr));
  }
  OPENSSL_cleanse(text.data(), text.size());
  ForgetLibraryErrors();
  if (!key) {
    throw SigningError("the key file " + shown +
                       " holds no private key as update-server keygen writes (PEM, "
                       "\"-----BEGIN PRIVATE KEY-----\", not encrypted)");
  }
  if (!IsP256(key.get())) throw SigningError("the key file " + shown + " holds no P-256 key");
  auto held = std::make_unique<Pkey>();
  held->key = std::move(key);
  SigningKey signing(std::move(held));
  if (signing.public_text_.empty()) {
    throw SigningError("the key file " + shown + " holds a key without its public point");
  }
  return signing;
}

Signature SigningKey::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ForgetLibraryErrors();
    throw SigningError("cannot sign");
  }
  std::vector<unsigned char> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ForgetLibraryErrors();
    throw SigningError("cannot sign");
  }
  // libcrypto writes DER; the index carries r || s, the form CNG checks.
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, SigFree> parts(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  Signature signature{};
  auto* out = reinterpret_cast<unsigned char*>(signature.data());
  if (!parts || BN_bn2binpad(ECDSA_SIG_get0_r(parts.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(parts.get()), out + 32, 32) != 32) {
    ForgetLibraryErrors();
    throw SigningError("cannot sign");
  }
  return signature;
}

bool IsPublicKeyText(std::string_view public_text) {
  return PublicKeyOf(public_text) != nullptr;
}

bool VerifySignature(std::string_view public_text, std::string_view message,
                     std::span<const std::byte> signature) {
  const PkeyPtr key = PublicKeyOf(public_text);
  if (!key || signature.size() != kSignatureLength) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  std::unique_ptr<ECDSA_SIG, SigFree> parts(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (!parts || !r || !s || ECDSA_SIG_set0(parts.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ForgetLibraryErrors();
    return false;
  }
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(parts.get(), &der);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  const bool valid =
      der_length > 0 && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_length),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  OPENSSL_free(der);
  ForgetLibraryErrors();
  return valid;
}

}  // namespace updater::server
