/*
 * Tests how the updater reads a signed release index and decides whether to accept its signature,
 * from the bottom up: first the hash and signature primitives against published values, then
 * Base64, then whole indexes. Apart from one fixed text, the indexes come from SignedIndex with a
 * SigningKey made for the test. Reading and trusting are two steps: ReadReleaseIndex judges the
 * form and gives an index or a refusal, and RefusalOfSignature then judges that index against a
 * trusted key, an empty answer meaning accepted. A test must therefore see that reading.index is
 * set before it goes on to the signature.
 */
#include "update/release_index.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/signing_key.h"

namespace updater {
namespace {

using test::IndexContents;
using test::SignedIndex;
using test::SigningKey;

// Takes two digits at a time: "666f" gives 0x66, 0x6f. Input is not checked: an odd last digit is
// dropped, and a pair sscanf cannot read becomes zero, so callers must pass well-formed hex.
std::vector<std::byte> FromHex(std::string_view hex) {
  std::vector<std::byte> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned value = 0;
    std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &value);
    bytes.push_back(static_cast<std::byte>(value));
  }
  return bytes;
}

// N cannot be deduced from the text, so callers name it. The hex must hold at most 2 * N digits,
// since the copy is bounded by the text and not by the array; fewer digits leave zeros at the end.
template <std::size_t N>
std::array<std::byte, N> Fixed(std::string_view hex) {
  const auto bytes = FromHex(hex);
  std::array<std::byte, N> fixed{};
  std::copy(bytes.begin(), bytes.end(), fixed.begin());
  return fixed;
}

// FIPS 180-2, appendix B.1: SHA-256 of "abc"; and of the same bytes given in two pieces.
TEST(ReleaseCrypto, Sha256KnownAnswer) {
  platform::Sha256 hash;
  hash.Update(std::as_bytes(std::span(std::string_view("abc"))));
  const auto expected =
      Fixed<32>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash.Finish(), expected);
  // The same object is used again after Finish(), so this also holds Finish() to leaving it ready
  // for a new message.
  hash.Update(std::as_bytes(std::span(std::string_view("a"))));
  hash.Update(std::as_bytes(std::span(std::string_view("bc"))));
  EXPECT_EQ(hash.Finish(), expected);
}

// RFC 6979, appendix A.2.5: the P-256 key and its SHA-256 signature of "sample"; refused with one
// bit changed anywhere in it, in the message, or in the key.
TEST(ReleaseCrypto, P256SignatureKnownAnswer) {
  // An uncompressed point: the byte 04, then X and Y of 32 bytes each, 65 in all. The signature
  // below is r and then s, 32 bytes each, with no DER around them.
  const auto key = Fixed<65>(
      "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  const auto signature = Fixed<64>(
      "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
      "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  const std::string message = "sample";
  const auto bytes = std::as_bytes(std::span(message));
  EXPECT_TRUE(platform::VerifyP256Signature(key, bytes, signature));
  // Steps of 7 reach bytes 0, 7, ... 63: five in r, five in s, and both the first and the last
  // byte of the signature.
  for (std::size_t i = 0; i < signature.size(); i += 7) {
    auto changed = signature;
    changed[i] ^= std::byte{0x01};
    EXPECT_FALSE(platform::VerifyP256Signature(key, bytes, changed)) << "signature byte " << i;
  }
  EXPECT_FALSE(platform::VerifyP256Signature(
      key, std::as_bytes(std::span(std::string_view("samplf"))), signature));
  // The last byte of Y goes from 99 to 98, so X and Y no longer satisfy the curve equation. The
  // verifier has to answer false for such a key; an exception would fail the test.
  auto off_curve = key;
  off_curve[64] ^= std::byte{0x01};
  EXPECT_FALSE(platform::VerifyP256Signature(off_curve, bytes, signature));
  // 02 is the prefix of a compressed point. The length stays 65, so the refusal has to come from
  // the first byte and not from the size.
  auto compressed = key;
  compressed[0] = std::byte{0x02};
  EXPECT_FALSE(platform::VerifyP256Signature(compressed, bytes, signature));
  EXPECT_FALSE(platform::VerifyP256Signature(key, bytes, platform::P256Signature{}));
}

// Keys made by the test signer verify with the updater's check (both systems' libraries).
TEST(ReleaseCrypto, TestSignerAndVerifierAgree) {
  const SigningKey key;
  const std::string message = "updater-successor-key abc";
  EXPECT_TRUE(platform::VerifyP256Signature(key.Public(), std::as_bytes(std::span(message)),
                                            key.Sign(message)));
  // Two keys made this way must differ for this to hold. The signature tests below rely on the
  // same thing for their older, oldest and stranger keys.
  const SigningKey other;
  EXPECT_FALSE(platform::VerifyP256Signature(other.Public(), std::as_bytes(std::span(message)),
                                             key.Sign(message)));
}

// The decoder is told how many bytes to expect and refuses any other length. Each byte sequence
// may have one spelling only: in "Zm8=" the 8 stands for 111100, whose two low bits are unused and
// zero, while the 9 of "Zm9=" is 111101 and would give the same two bytes if those bits were
// ignored.
TEST(Base64, CanonicalFormOnly) {
  EXPECT_EQ(DecodeBase64("", 0), std::vector<std::byte>{});
  EXPECT_EQ(DecodeBase64("Zm9v", 3), FromHex("666f6f"));
  EXPECT_EQ(DecodeBase64("Zm8=", 2), FromHex("666f"));
  EXPECT_EQ(DecodeBase64("Zg==", 1), FromHex("66"));
  const std::pair<std::string_view, std::size_t> refused[] = {
      {"Zm8", 2},     // no padding
      {"Zm8=", 3},    // another length
      {"Zm9=", 2},    // bits under the padding
      {"Zh==", 1},    // bits under the padding
      {"Zg=A", 1},    // padding in the middle
      {"Zm9v\n", 3},  // a line break
      {"Zm-v", 3},    // the URL alphabet
      {"Zm9v", 2},
  };
  for (const auto& [text, size] : refused) {
    EXPECT_FALSE(DecodeBase64(text, size)) << text;
  }
  // The tests' own encoder is checked here because later cases build keys and signatures with it.
  EXPECT_EQ(test::Base64(FromHex("666f")), "Zm8=");
}

class ReleaseIndexTest : public ::testing::Test {
 protected:
  IndexContents Contents() const {
    IndexContents contents;
    contents.sequence = 42;
    contents.files = {{"readme.txt", "hello", ""},
                      {"data\\maps\\town map.bin", std::string("\x00\x01\xFF", 3), ""},
                      {"readme.txt", "again", ""}};
    return contents;
  }
  SigningKey key_;
};

TEST_F(ReleaseIndexTest, ReadsEveryField) {
  const std::string text = SignedIndex(key_, Contents());
  const IndexReading reading = ReadReleaseIndex(text);
  ASSERT_TRUE(reading.index) << reading.refusal;
  const ReleaseIndex& index = *reading.index;
  EXPECT_EQ(index.release, "20270104-1");
  EXPECT_EQ(index.channel, "live");
  EXPECT_EQ(index.sequence, 42u);
  EXPECT_EQ(index.signed_time, "2027-01-04T12:00:00Z");
  EXPECT_EQ(index.key, key_.Public());
  ASSERT_EQ(index.files.size(), 3u);
  EXPECT_EQ(index.files[1].name, "data\\maps\\town map.bin");
  EXPECT_EQ(index.files[1].size, 3u);
  EXPECT_EQ(index.files[0].checksum_text, test::ChecksumTextOf("hello"));
  EXPECT_EQ(index.files[0].sha256,
            Fixed<32>("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
  // The signature covers the text from its first byte up to the signature line, including the line
  // feed before it. The search runs from the end because that line is the last.
  EXPECT_EQ(index.signed_bytes, text.substr(0, text.rfind("signature ")));
  EXPECT_EQ(RefusalOfSignature(index, key_.Public()), "");
}

// 2^63 - 1 is 9223372036854775807, the largest value a signed 64-bit integer holds. One more is
// refused in the table of malformed indexes below.
TEST_F(ReleaseIndexTest, ReadsAnIndexWithoutFilesAndTheLargestSequence) {
  IndexContents contents;
  contents.sequence = (std::uint64_t{1} << 63) - 1;
  const std::string text = SignedIndex(key_, contents);
  const IndexReading reading = ReadReleaseIndex(text);
  ASSERT_TRUE(reading.index) << reading.refusal;
  EXPECT_TRUE(reading.index->files.empty());
  EXPECT_EQ(reading.index->sequence, (std::uint64_t{1} << 63) - 1);
}

// Every malformed index is refused, with the line that is wrong. Each case changes one thing of a
// valid index (its first occurrence of `from` becomes `to`).
TEST_F(ReleaseIndexTest, RefusesEveryMalformedIndex) {
  const std::string valid = SignedIndex(key_, Contents());
  const std::string key_text = key_.PublicText();
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    std::size_t line;
  };
  // Both values are fields of the first file line, "file 5 <sha> <checksum> readme.txt". They let
  // a case aim at one field, as a bare digit or space would be found earlier in the text.
  const std::string sha_hello = test::Sha256Hex("hello");
  const std::string crc_hello = test::ChecksumTextOf("hello");
  // Limits are tried just past the edge: 4294967296 is 2^32, the first value a 32-bit checksum
  // cannot have. The short key loses four Base64 characters, exactly three bytes, so what remains
  // is still well-formed Base64 and only its length is wrong. An empty name keeps the space after
  // the checksum; a missing name loses that too.
  const Case cases[] = {
      {"another version", "updater-release-index 1", "updater-release-index 2", 1},
      {"a byte order mark", "updater-release-index 1", "\xEF\xBB\xBFupdater-release-index 1", 1},
      {"CR LF line ends", "updater-release-index 1\n", "updater-release-index 1\r\n", 1},
      {"a trailing space", "release 20270104-1\n", "release 20270104-1 \n", 2},
      {"two spaces", "release 20270104-1", "release  20270104-1", 2},
      {"an empty release id", "release 20270104-1", "release ", 2},
      {"no release line", "release 20270104-1\n", "", 2},
      {"lines out of order", "release 20270104-1\nchannel live\n",
       "channel live\nrelease 20270104-1\n", 2},
      {"a control byte in the channel", "channel live", "channel li\x01ve", 3},
      {"sequence 0", "sequence 42", "sequence 0", 4},
      {"a leading zero", "sequence 42", "sequence 042", 4},
      {"a sign", "sequence 42", "sequence +42", 4},
      {"2^63", "sequence 42", "sequence 9223372036854775808", 4},
      {"a huge sequence", "sequence 42", "sequence 99999999999999999999999", 4},
      {"month 13", "2027-01-04T12", "2027-13-04T12", 5},
      {"February 29 of a common year", "2027-01-04T12", "2027-02-29T12", 5},
      {"hour 24", "2027-01-04T12", "2027-01-04T24", 5},
      {"no Z", "12:00:00Z", "12:00:00+", 5},
      {"a lower-case t", "2027-01-04T12", "2027-01-04t12", 5},
      {"a short key", "key " + key_text, "key " + key_text.substr(4), 6},
      {"a compressed key", "key " + key_text,
       "key " + test::Base64(FromHex("02")) + key_text.substr(4), 6},
      {"an unknown line", "file 5 ", "comment x\nfile 5 ", 7},
      {"an endorsement after a file", "file 5 " + sha_hello,
       "file 5 " + sha_hello + " " + crc_hello + " x\nendorsement " + key_text + " " +
           key_text.substr(0, 86) + "==\nfile 5 " + sha_hello,
       8},
      {"an endorsement without its signature", "file 5 ", "endorsement " + key_text + "\nfile 5 ",
       7},
      {"a size with a leading zero", "file 5 ", "file 05 ", 7},
      {"a negative size", "file 5 ", "file -5 ", 7},
      {"upper-case hex", "file 5 " + sha_hello.substr(0, 3), "file 5 2CF", 7},
      {"a short hash", "file 5 " + sha_hello, "file 5 " + sha_hello.substr(1), 7},
      {"a checksum text with a leading zero", sha_hello + " " + crc_hello,
       sha_hello + " 0" + crc_hello, 7},
      {"a checksum text past 32 bits", sha_hello + " " + crc_hello, sha_hello + " 4294967296", 7},
      {"an empty name", crc_hello + " readme.txt", crc_hello + " ", 7},
      {"a carriage return in a name", "readme.txt\n", "readme\r.txt\n", 7},
      {"no name", crc_hello + " readme.txt", crc_hello, 7},
      {"a short signature", "signature ", "signature AAAA", 10},
      {"no signature", "signature ", "signatures ", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = valid;
    const std::size_t at = text.find(c.from);
    // A case whose `from` is no longer in the index, say after a change to Contents(), stops the
    // test here instead of testing nothing.
    ASSERT_NE(at, std::string::npos);
    // The changed text is not signed again. Reading judges the form alone, so the stale signature
    // does not hide the error looked for.
    text.replace(at, c.from.size(), c.to);
    const IndexReading reading = ReadReleaseIndex(text);
    EXPECT_FALSE(reading.index);
    EXPECT_EQ(reading.refusal.rfind("line " + std::to_string(c.line) + ": ", 0), 0u)
        << reading.refusal;
  }
  // What follows the signature line, and an end without a line feed.
  EXPECT_FALSE(ReadReleaseIndex(valid + "x\n").index);
  // The text must end with exactly one line feed: a second one is refused, and so is its absence.
  EXPECT_FALSE(ReadReleaseIndex(valid + "\n").index);
  EXPECT_FALSE(ReadReleaseIndex(valid.substr(0, valid.size() - 1)).index);
  EXPECT_FALSE(ReadReleaseIndex("").index);
  EXPECT_FALSE(ReadReleaseIndex(valid.substr(0, valid.find("signature "))).index);
}

TEST_F(ReleaseIndexTest, SignatureChecks) {
  const SigningKey older;
  const SigningKey oldest;
  const SigningKey stranger;
  // A text that cannot be read gets its own prefix, so the answers expected below also show that
  // the changed texts are still well formed and fail for their signature or key.
  auto refusal = [](const std::string& text, const platform::P256PublicKey& trusted) {
    const IndexReading reading = ReadReleaseIndex(text);
    if (!reading.index) return "unreadable: " + reading.refusal;
    return RefusalOfSignature(*reading.index, trusted);
  };
  const std::string signed_text = SignedIndex(key_, Contents());
  EXPECT_EQ(refusal(signed_text, key_.Public()), "");
  EXPECT_EQ(refusal(signed_text, stranger.Public()), "it is signed by a key that is not trusted");

  // A byte of the signed part changed (the size of a file), and a bit of the signature.
  std::string changed = signed_text;
  // Five characters past the start of "file 5 " is the size digit. A size of 6 is still valid
  // form, so only the signature can give the change away.
  changed[changed.find("file 5 ") + 5] = '6';
  EXPECT_EQ(refusal(changed, key_.Public()), "its signature does not verify");
  changed = signed_text;
  const std::size_t signature_at = changed.rfind("signature ") + 10;
  // The first character is changed, not one near the end, where bits under the padding could make
  // the Base64 unreadable.
  changed[signature_at] = changed[signature_at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(refusal(changed, key_.Public()), "its signature does not verify");

  // A key moved on twice: updaters holding any of the three keys accept the index.
  IndexContents contents = Contents();
  // These are pointers, so the keys must live until SignedIndex has used them.
  contents.endorsed_by = {&oldest, &older};
  const std::string endorsed = SignedIndex(key_, contents);
  EXPECT_EQ(refusal(endorsed, key_.Public()), "");
  EXPECT_EQ(refusal(endorsed, older.Public()), "");
  EXPECT_EQ(refusal(endorsed, oldest.Public()), "");
  EXPECT_EQ(refusal(endorsed, stranger.Public()), "it is signed by a key that is not trusted");

  // An endorsement that names the trusted key but was made by another (the stranger claims the
  // older key endorsed it).
  std::string forged = SignedIndex(stranger, Contents());
  // An endorsement holds the endorsing key and that key's signature over kSuccessorKeyPrefix
  // followed by the text of the index's key. Here the line names the older key, but the stranger
  // signed it.
  const std::string endorsement_line =
      "endorsement " + older.PublicText() + " " +
      test::Base64(stranger.Sign(std::string(kSuccessorKeyPrefix) + stranger.PublicText())) + "\n";
  // Placed before the first file, since an endorsement after a file is malformed.
  forged.insert(forged.find("file "), endorsement_line);
  // The inserted line is part of the signed bytes, so the stranger signs the whole text again.
  // Without that, the last expectation, acceptance by an updater that trusts the stranger, would
  // fail.
  const std::size_t sig = forged.rfind("signature ");
  forged = forged.substr(0, sig) + "signature " +
           test::Base64(stranger.Sign(std::string_view(forged).substr(0, sig))) + "\n";
  EXPECT_EQ(refusal(forged, older.Public()),
            "the endorsement of its key by the trusted key does not verify");
  // The bad endorsement does no harm when the index's own key is the trusted one.
  EXPECT_EQ(refusal(forged, stranger.Public()), "");
}

// An index written by hand from the format, signed with `openssl dgst -sha256 -sign` (its DER
// signatures turned into r||s), as fuzz/corpus/release_index/endorsed holds it: another signer
// than the tests' own, so that the reader is not only checked against its mirror image.
TEST(ReleaseIndexKey, AcceptsAnIndexSignedWithTheOpensslTool) {
  // Every byte before the signature line is signed, so an edit to this text needs new signatures.
  const std::string text =
      "updater-release-index 1\n"
      "release 20270104-1\n"
      "channel live\n"
      "sequence 7\n"
      "signed 2027-01-04T12:00:00Z\n"
      "key "
      "BLVzrOn3ksQrGyXgQtLey0Z6BSXHa2jL/SS4megCit17YMt8fcBk+kLfiDgOuI8SNWwcE0zOJO/OqHoUZh8hERA=\n"
      "endorsement "
      "BLVzrOn3ksQrGyXgQtLey0Z6BSXHa2jL/SS4megCit17YMt8fcBk+kLfiDgOuI8SNWwcE0zOJO/OqHoUZh8hERA= "
      "wOnTUsyCT7QOJBl80G2fhnGwotEbrv7v+qigTpVSziCCAJGrFVYdnaUYTI1dKgoJ5PCWo9wgobopQWjKF+eDFg==\n"
      "file 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 907060870 "
      "readme.txt\n"
      "file 3 26a66b061e8f48f39927c312f25293959729eee95978e2892d49d3512a5cc092 3411544030 "
      "data\\maps\\town map.bin\n"
      "signature "
      "AlFdEtdfx7dz2aBUffqptHTip4hjlg5ZPEZOLdy95F4GbL3co+0I9M7Heu7aen+0owSxH74uP9A4VwRp6318Vg==\n";
  const auto key = PublicKeyFromText(
      "BLVzrOn3ksQrGyXgQtLey0Z6BSXHa2jL/SS4megCit17YMt8fcBk+kLfiDgOuI8SNWwcE0zOJO/OqHoUZh8hERA=");
  ASSERT_TRUE(key);
  const IndexReading reading = ReadReleaseIndex(text);
  ASSERT_TRUE(reading.index) << reading.refusal;
  EXPECT_EQ(reading.index->endorsements.size(), 1u);
  EXPECT_EQ(reading.index->files.at(1).name, "data\\maps\\town map.bin");
  EXPECT_EQ(RefusalOfSignature(*reading.index, *key), "");
}

// 65 bytes make 88 Base64 characters, the last one "=". One character more or fewer is refused,
// not trimmed or filled up.
TEST(ReleaseIndexKey, FromItsText) {
  const SigningKey key;
  EXPECT_EQ(PublicKeyFromText(key.PublicText()), key.Public());
  EXPECT_FALSE(PublicKeyFromText(""));
  EXPECT_FALSE(PublicKeyFromText(key.PublicText() + "="));
  EXPECT_FALSE(PublicKeyFromText(key.PublicText().substr(1)));
}

}  // namespace
}  // namespace updater
