// The signed release index as a test reads it, independently of the server's writer: the text
// split into its fields by the documented format, and its signatures checked with libcrypto built
// from the DER public key form (not the server's own key code).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace updater::test {

struct ReadIndexFile {
  std::uint64_t size = 0;
  std::string sha256;
  std::string checksum_text;
  std::string name;
};

struct ReadIndex {
  std::string release, channel, signed_at, key, signature;
  std::uint64_t sequence = 0;
  std::vector<std::pair<std::string, std::string>> endorsements;  // older key, signature
  std::vector<ReadIndexFile> files;
  std::string signed_text;  // every byte before the signature line
};

inline std::optional<std::string> Base64Bytes(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  if (text.ends_with("==")) {
    bytes.resize(bytes.size() - 2);
  } else if (text.ends_with("=")) {
    bytes.resize(bytes.size() - 1);
  }
  return bytes;
}

// Whether `signature` (base64 of r || s) is the P-256 key `key` (base64 of 04 || X || Y)'s
// ECDSA signature over SHA-256 of `message`.
inline bool SignatureHolds(const std::string& key, std::string_view message,
                           const std::string& signature) {
  const auto point = Base64Bytes(key);
  const auto rs = Base64Bytes(signature);
  if (!point || point->size() != 65 || !rs || rs->size() != 64) return false;
  // SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, then the point.
  static const unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::string der(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  der += *point;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (!pkey) return false;
  // r || s to the DER SEQUENCE of two INTEGERs libcrypto verifies.
  const auto integer = [](std::string part) {
    while (part.size() > 1 && part[0] == '\0') part.erase(0, 1);
    if (static_cast<unsigned char>(part[0]) & 0x80) part.insert(0, 1, '\0');
    return std::string{'\x02', static_cast<char>(part.size())} + part;
  };
  const std::string body = integer(rs->substr(0, 32)) + integer(rs->substr(32));
  const std::string signature_der = std::string{'\x30', static_cast<char>(body.size())} + body;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool holds =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature_der.data()),
                       signature_der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(pkey);
  return holds;
}

// The index's fields; nothing for text off the format (the reason in `why`).
inline std::optional<ReadIndex> ReadReleaseIndexText(const std::string& text, std::string& why) {
  static const std::regex kBase64("[A-Za-z0-9+/]+={0,2}");
  static const std::regex kDecimal("[1-9][0-9]*|0");
  static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  static const std::regex kFile("file ([1-9][0-9]*|0) ([0-9a-f]{64}) ([^ ]+) (.+)");
  static const std::regex kEndorsement("endorsement ([A-Za-z0-9+/]{87}=) ([A-Za-z0-9+/]{86}==)");
  if (text.find('\r') != std::string::npos || !text.ends_with('\n')) {
    why = "a CR, or no LF at the end";
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ReadIndex index;
  std::size_t at = 0;
  const auto field = [&](const std::string& name, const std::regex& form, std::string& value) {
    const std::string prefix = name + " ";
    if (at >= lines.size() || !lines[at].starts_with(prefix) ||
        !std::regex_match(lines[at].substr(prefix.size()), form)) {
      why = "line " + std::to_string(at + 1) + " is no " + name + " line";
      return false;
    }
    value = lines[at++].substr(prefix.size());
    return true;
  };
  if (lines.empty() || lines[at++] != "updater-release-index 1") {
    why = "no header";
    return std::nullopt;
  }
  static const std::regex kWord("[!-~]+");
  std::string sequence;
  if (!field("release", kWord, index.release) || !field("channel", kWord, index.channel) ||
      !field("sequence", kDecimal, sequence) || !field("signed", kTime, index.signed_at) ||
      !field("key", kBase64, index.key)) {
    return std::nullopt;
  }
  index.sequence = std::stoull(sequence);
  std::smatch match;
  while (at < lines.size() && std::regex_match(lines[at], match, kEndorsement)) {
    index.endorsements.emplace_back(match[1], match[2]);
    ++at;
  }
  while (at < lines.size() && std::regex_match(lines[at], match, kFile)) {
    index.files.push_back({std::stoull(match[1]), match[2], match[3], match[4]});
    ++at;
  }
  if (at + 1 != lines.size() || !field("signature", kBase64, index.signature)) {
    if (why.empty()) why = "line " + std::to_string(at + 1) + " is out of order";
    return std::nullopt;
  }
  index.signed_text = text.substr(0, text.rfind("signature "));
  return index;
}

}  // namespace updater::test
