/*
 * Computes a SHA-256 over bytes added piece by piece and returns it as lowercase hex. One OpenSSL
 * context serves for the object's whole life: it is started on construction and again after each
 * key.
 */
#include "server/store/content_key.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace updater::server {

struct ContentKey::Digest {
  Digest() : context(EVP_MD_CTX_new()) {
    if (context == nullptr) throw std::bad_alloc();
    Start();
  }
  ~Digest() { EVP_MD_CTX_free(context); }
  void Start() {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  EVP_MD_CTX* context;
};

ContentKey::ContentKey() : digest_(std::make_unique<Digest>()) {}
// Defined here because unique_ptr needs the complete Digest to delete it.
ContentKey::~ContentKey() = default;

void ContentKey::Add(std::span<const std::byte> bytes) {
  EVP_DigestUpdate(digest_->context, bytes.data(), bytes.size());
}

std::string ContentKey::Finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest_->context, value, &length);
  // Without this restart the finished context could not take bytes for the next key.
  digest_->Start();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af", and 32 bytes give 64 characters.
    text += kHex[value[i] >> 4];
    text += kHex[value[i] & 0xF];
  }
  return text;
}

}  // namespace updater::server
