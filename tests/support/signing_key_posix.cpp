/*
 * Makes a P-256 key pair with libcrypto and signs with it. The constructor copies the public point
 * out once, while the private key stays in the state; signing hashes with SHA-256 and unpacks
 * libcrypto's DER signature into fixed-width raw bytes.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/signing_key.h"

namespace updater::test {

struct SigningKey::State {
  EVP_PKEY* key = nullptr;
  // Also runs when the constructor throws, since the member already exists by then; freeing null
  // does nothing.
  ~State() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey() : state_(std::make_unique<State>()) {
  state_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  std::size_t size = 0;
  if (state_->key == nullptr ||
      EVP_PKEY_get_octet_string_param(state_->key, OSSL_PKEY_PARAM_PUB_KEY,
                                      reinterpret_cast<unsigned char*>(public_key_.data()),
                                      public_key_.size(), &size) != 1 ||
      size != public_key_.size()) {
    throw std::runtime_error("no test key");
  }
}

SigningKey::~SigningKey() = default;

platform::P256Signature SigningKey::Sign(std::span<const std::byte> message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A P-256 signature takes at most 72 bytes in DER; the size goes in as capacity and comes back
  // as length.
  unsigned char der[128];
  std::size_t der_size = sizeof der;
  const bool signed_ok =
      context != nullptr &&
      EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, state_->key) == 1 &&
      EVP_DigestSign(context, der, &der_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw std::runtime_error("test signature failed");
  const unsigned char* in = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_size));
  if (sig == nullptr) throw std::runtime_error("test signature unreadable");
  platform::P256Signature raw{};
  // DER integers vary in length, so each is left-padded with zeros: a 31-byte r gets one zero byte
  // and s still starts at offset 32.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

}  // namespace updater::test
