/*
 * Checks the brand field from both ends: fields made by MakeField must read back unchanged, and
 * fields altered byte by byte must be refused with the exact fault text. The last test goes
 * through the settings accessors to the record built into the test program itself.
 */
#include "settings/brand_field.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "settings/settings.h"

namespace updater::brand {
namespace {

// 88 letters pass both the length and the alphabet check; the key need not be a real one.
const std::string kKey(kKeyLength, 'Q');

// A field whose bytes were changed after its checksum was written, or with the checksum made
// again (as a tool that knows the layout but writes wrong values would).
void Reseal(Field& field) {
  // Sums the same range as ReadField, from the host length to the end, so it has to run after the
  // damage is done.
  const std::uint32_t crc = Crc32(std::span<const unsigned char>(field).subspan(kHostLengthOffset));
  for (std::size_t i = 0; i < 4; ++i) field[kChecksumOffset + i] = (crc >> (8 * i)) & 0xFF;
}

TEST(BrandField, TheCompileTimeChecksumIsZlibsCrc32) {
  const Field field = MakeField("updates.example.com", kKey);
  const auto tail = std::span<const unsigned char>(field).subspan(kHostLengthOffset);
  // zlib serves as an independent reference, and the fixed check value below guards against both
  // sides being given the wrong range.
  EXPECT_EQ(Crc32(tail), ::crc32(0L, tail.data(), static_cast<uInt>(tail.size())));
  // The check value of the CRC-32 catalogue, "123456789".
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32(check), 0xCBF43926u);
}

TEST(BrandField, AnIntactFieldGivesItsHostAndKey) {
  // The 255-character host leaves no padding at all, and the one-letter host nearly all of it. The
  // last key is 60 characters plus 28 of 'A', with a '=' in the middle, which IsBase64 accepts at
  // any position.
  const struct {
    std::string host, key;
  } cases[] = {{"localhost", ""},
               {"127.0.0.5", kKey},
               {std::string(kHostCapacity, 'h'), ""},
               {"h", "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=" +
                         std::string(kKeyLength - 60, 'A')}};
  for (const auto& c : cases) {
    const Reading reading = ReadField(MakeField(c.host, c.key));
    EXPECT_EQ(reading.problem, "") << c.host;
    EXPECT_EQ(reading.host, c.host);
    EXPECT_EQ(reading.release_key, c.key);
  }
}

TEST(BrandField, ADamagedFieldNamesItsFaultAndGivesNoHost) {
  // Without resealing, a changed byte after the checksum stops at the checksum test, so the later
  // checks are reached only by resealed cases. The marker lies outside the summed range and is
  // compared first, so it needs no reseal. A host length of 3 leaves "upd" as the host and the
  // next letter as nonzero padding.
  const struct {
    const char* what;
    std::function<void(Field&)> damage;
    bool reseal;
    std::string problem;
  } cases[] = {
      {"marker", [](Field& f) { f[3] = 'x'; }, false, "its marker is gone"},
      {"a host byte", [](Field& f) { f[kHostOffset] ^= 1; }, false, "its checksum does not match"},
      {"a reserved byte", [](Field& f) { f[kFieldSize - 1] = 1; }, false,
       "its checksum does not match"},
      {"the checksum", [](Field& f) { f[kChecksumOffset] ^= 0x80; }, false,
       "its checksum does not match"},
      {"no host", [](Field& f) { f[kHostLengthOffset] = 0; }, true, "it names no host"},
      {"a blank in the host", [](Field& f) { f[kHostOffset + 2] = ' '; }, true,
       "its host has a character that is not one"},
      {"a host longer than its length", [](Field& f) { f[kHostLengthOffset] = 3; }, true,
       "its host's padding is not zero"},
      {"a short key", [](Field& f) { f[kKeyLengthOffset] = 40; }, true,
       "its release key's length is wrong"},
      {"a key not base64", [](Field& f) { f[kKeyOffset + 5] = '*'; }, true,
       "its release key is not base64"},
      {"a reserved byte, resealed", [](Field& f) { f[kReservedOffset] = 7; }, true,
       "its reserved bytes are not zero"},
  };
  for (const auto& c : cases) {
    Field field = MakeField("updates.example.com", kKey);
    c.damage(field);
    if (c.reseal) Reseal(field);
    const Reading reading = ReadField(field);
    EXPECT_EQ(reading.problem, c.problem) << c.what;
    // Key and reserved-byte faults are found after the host was stored, so these lines prove that
    // a failure clears it.
    EXPECT_EQ(reading.host, "") << c.what;
    EXPECT_EQ(reading.release_key, "") << c.what;
  }
  // The key length is 0 here, so all 88 key bytes count as padding and a single 'A' is a fault.
  Field no_key_padding = MakeField("h", "");
  no_key_padding[kKeyOffset] = 'A';
  Reseal(no_key_padding);
  EXPECT_EQ(ReadField(no_key_padding).problem, "its release key's padding is not zero");
}

TEST(BrandField, TheProgramsOwnFieldIsTheBuildsValues) {
  // The problem is checked first, since a damaged field would leave the other two values empty.
  EXPECT_EQ(BrandFieldProblem(), "");
  EXPECT_EQ(DefaultHost(), UPDATER_TEST_DEFAULT_HOST);
  EXPECT_EQ(ReleasePublicKey(), UPDATER_TEST_RELEASE_KEY);
}

}  // namespace
}  // namespace updater::brand
