// The manifest's text: what a publish writes reads back the same, and text no publish wrote is
// refused naming its line.
#include "server/store/manifest.h"

#include <gtest/gtest.h>

#include "server/store/store.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

TEST(ManifestTest, ReadsBackWhatItWrites) {
  // The values sit at the edges: 0x7FFFFFFF is the largest size the decoder accepts (the next test
  // has one more refused), and zeros must survive too. A name may hold spaces because it comes
  // last on its line.
  const std::vector<ManifestEntry> entries = {
      {"readme.txt", "123", false, 4},
      {"data\\maps\\town.map", "4294967295", true, 0x7FFFFFFF},
      {"name with spaces.txt", "0", false, 0},
  };
  const std::string text = EncodeManifest(entries);
  // Comparing the exact text catches a format change made alike in writer and reader, which a
  // round trip alone would pass. Size comes before checksum here, the reverse of the entry's
  // fields.
  EXPECT_EQ(text,
            "update-server release 1\n"
            "P 4 123 readme.txt\n"
            "Z 2147483647 4294967295 data\\maps\\town.map\n"
            "P 0 0 name with spaces.txt\n");
  const auto decoded = DecodeManifest(text);
  // Stops the test on a mismatch, since the loop below indexes decoded by the count of entries.
  ASSERT_EQ(decoded.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(decoded[i].name, entries[i].name);
    EXPECT_EQ(decoded[i].checksum_text, entries[i].checksum_text);
    EXPECT_EQ(decoded[i].packed, entries[i].packed);
    EXPECT_EQ(decoded[i].payload_size, entries[i].payload_size);
  }
  // A header alone is a valid manifest without entries; wholly empty text is refused.
  EXPECT_TRUE(DecodeManifest("update-server release 1\n").empty());
}

TEST(ManifestTest, RefusesTextNoPublishWroteNamingTheLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string says;
  };
  const std::string header = "update-server release 1\n";
  const std::vector<Case> cases = {
      {"empty", "", "manifest line 1: not"},
      {"another header", "update-server release 2\nP 1 1 a\n", "manifest line 1: not"},
      {"header of another program", "# list\nP 1 1 a\n", "manifest line 1: not"},
      {"no header at all", "P 1 1 a\n", "manifest line 1: not"},
      {"unknown kind", header + "P 1 1 a\nX 1 1 b\n", "manifest line 3: does not start"},
      {"no size", header + "P  1 a\n", "manifest line 2: no payload size"},
      {"size of 2 GiB", header + "P 2147483648 1 a\n", "manifest line 2: no payload size"},
      {"no space after the size", header + "P 1x 1 a\n", "manifest line 2: no space"},
      {"no name", header + "P 1 1\n", "manifest line 2: no checksum and name"},
      {"empty name", header + "P 1 1 \n", "manifest line 2: an empty name"},
      {"carriage return", header + "P 1 1 a\r\n", "manifest line 2: an empty name or one with"},
      {"cut short", header + "P 1 1 a\nP 2 2 b", "manifest line 3: cut short"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    test::ExpectThrowsSaying([&] { DecodeManifest(bad.text); }, bad.says);
  }
}

}  // namespace
}  // namespace updater::server
