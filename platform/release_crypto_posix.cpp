/*
 * Computes SHA-256 digests and checks P-256 signatures with OpenSSL's libcrypto. A hash keeps one
 * digest context for its whole life, which finishing reads out and starts again. A signature check
 * shares nothing with that state: it turns the raw point into a libcrypto key and the raw
 * signature into DER, then verifies both against the message in one call. Hash failures throw,
 * while a check that cannot be carried out gives false.
 */
#include "platform/release_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>
#include <vector>

namespace updater::platform {
namespace {

// The free function is a template argument, so the deleter holds no data and the pointers stay the
// size of a plain one.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;

const unsigned char* Bytes(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The point as a key of libcrypto's; null when it is no point of P-256.
Key PublicKeyOf(const P256PublicKey& point) {
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  P256PublicKey point_copy = point;  // OSSL_PARAM takes a non-const buffer
  // These entries only point at group and point_copy, so both must outlive the EVP_PKEY_fromdata
  // call.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point_copy.data(),
                                        point_copy.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY,
                        const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return Key(key);
}

// r||s in the DER form that libcrypto verifies; empty when it cannot be made.
std::vector<unsigned char> DerOf(const P256Signature& signature) {
  Signature sig(ECDSA_SIG_new());
  if (!sig) return {};
  BIGNUM* r = BN_bin2bn(Bytes(signature), 32, nullptr);
  BIGNUM* s = BN_bin2bn(Bytes(std::span(signature).subspan(32)), 32, nullptr);
  // Once ECDSA_SIG_set0 succeeds, sig owns r and s and frees them; only on failure are they still
  // ours to free, and BN_free accepts null.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // The first call only measures. DER puts a zero byte before a number whose top bit is set, so
  // two such 32-byte numbers take 33 bytes each, 72 in all with the headers.
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  // The encoder moves this pointer past what it wrote, so it gets a copy of the start.
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != size) return {};
  return der;
}

}  // namespace

struct Sha256::State {
  DigestContext context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 cannot be started");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::byte> bytes) {
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  unsigned int size = 0;
  // A finished context takes no more bytes until it is initialised again, so the restart comes
  // last and lets the next Update begin a new hash.
  if (EVP_DigestFinal_ex(state_->context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                         &size) != 1 ||
      size != digest.size() ||
      EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

bool VerifyP256Signature(const P256PublicKey& public_key, std::span<const std::byte> message,
                         const P256Signature& signature) noexcept {
  const Key key = PublicKeyOf(public_key);
  if (!key) return false;
  std::vector<unsigned char> der;
  // DerOf allocates, and an exception leaving this noexcept function would end the program.
  try {
    der = DerOf(signature);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (der.empty()) return false;
  const DigestContext context(EVP_MD_CTX_new());
  // EVP_DigestVerify can also return a negative value on errors, so only exactly 1 counts as a
  // match.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), der.data(), der.size(), Bytes(message), message.size()) ==
             1;
}

}  // namespace updater::platform
