// Publishing a folder into the store: names, refusals, warnings, payloads kept by content, and
// prunes that spare what is current or served.
#include "server/publish.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/memory_stream.h"
#include "common/unpack.h"
#include "server/prune.h"
#include "server/served_release.h"
#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

using test::NoiseContent;
using test::PublishFolder;
using test::TempFolder;
using test::TextContent;

struct NameCase {
  const char* what;
  std::string on_disk;
  NameBytes bytes;
  std::string listed;  // empty: refused
};

TEST(ListedNameTest, NamesAsTheUpdaterReadsThem) {
  const std::vector<NameCase> cases = {
      {"plain name", "readme.txt", NameBytes::AsOnDisk, "readme.txt"},
      {"folders get backslashes", "data/maps/town.map", NameBytes::AsOnDisk,
       "data\\maps\\town.map"},
      {"bytes as on disk", "caf\xE9.txt", NameBytes::AsOnDisk, "caf\xE9.txt"},
      {"Cyrillic to Windows-1251", "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/\xD1\x91.txt",
       NameBytes::Windows1251, "\xCA\xE0\xF0\xF2\xE0\\\xB8.txt"},
      {"ASCII unchanged in Windows-1251", "a/b.txt", NameBytes::Windows1251, "a\\b.txt"},
      {"a character Windows-1251 lacks", "\xE6\x97\xA5.txt", NameBytes::Windows1251, ""},
      {"a look-alike is no conversion", "caf\xC3\xA9.txt", NameBytes::Windows1251, ""},
      {"not UTF-8", "caf\xE9.txt", NameBytes::Windows1251, ""},
      {"carriage return", "a\rb.txt", NameBytes::AsOnDisk, ""},
      {"line feed", "a\nb.txt", NameBytes::AsOnDisk, ""},
      {"backslash inside a name", "a\\b.txt", NameBytes::AsOnDisk, ""},
  };
  for (const auto& name : cases) {
    const ListedName listed = MakeListedName(name.on_disk, name.bytes);
    EXPECT_EQ(listed.name, name.listed) << name.what;
    EXPECT_EQ(listed.problem.empty(), !name.listed.empty()) << name.what;
  }
}

// Each file the protocol cannot carry stops the publish with its name, and nothing becomes current.
TEST(PublishTest, RefusesWhatTheProtocolCannotCarryNamingTheFile) {
  struct Refusal {
    const char* what;
    std::string name;
    NameBytes bytes;
    std::string_view reason;
    std::string shown;  // how the message names the file
  };
  const std::vector<Refusal> cases = {
      {"line feed in a name", "bad\nname.txt", NameBytes::AsOnDisk, "line break", "bad\\nname.txt"},
      {"carriage return in a name", "bad\rname.txt", NameBytes::AsOnDisk, "line break",
       "bad\\rname.txt"},
      {"not convertible", "sub/\xE6\x97\xA5.txt", NameBytes::Windows1251, "Windows-1251",
       "sub/\xE6\x97\xA5.txt"},
      {"2 GiB payload", "huge.bin", NameBytes::AsOnDisk, "2 GiB", "huge.bin"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    TempFolder source, store;
    source.Write("fine.txt", "fine");
    source.Write(refusal.name, "x");
    if (refusal.name == "huge.bin") {
      ASSERT_EQ(::truncate((source.Path() / "huge.bin").c_str(), 0x80000000LL), 0);
    }
    try {
      PublishFolder(store.Path(), source.Path(), refusal.bytes);
      ADD_FAILURE() << "published";
    } catch (const PublishError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("cannot publish " + refusal.shown + ": "), std::string::npos)
          << message;
      EXPECT_NE(message.find(refusal.reason), std::string::npos) << message;
    }
    EXPECT_FALSE(Store(store.Path()).Current());
  }
}

TEST(PublishTest, WarnsOfTheGameConfigurationAndLeavesOutExcludedFiles) {
  TempFolder source, store;
  source.Write("Duskrun.cfg", "[Game Options]\n");
  source.Write("game.exe", "exe");
  source.Write("logs/today.log", "log");
  source.Write("data/notes.tmp", "tmp");
  source.Write("data/keep.dat", "keep");
  PublishOptions options;
  options.store = store.Path();
  options.source = source.Path();
  options.excludes = {"logs", "*.tmp"};
  const PublishSummary summary = Publish(options);
  ASSERT_EQ(summary.warnings.size(), 1u);
  EXPECT_NE(summary.warnings[0].find("Duskrun.cfg"), std::string::npos);
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  EXPECT_EQ(release->FileCount(), 3u);
  EXPECT_TRUE(release->Find("Duskrun.cfg"));
  EXPECT_TRUE(release->Find("data\\keep.dat"));
  EXPECT_FALSE(release->Find("logs\\today.log"));
  EXPECT_FALSE(release->Find("data\\notes.tmp"));
}

TEST(PublishTest, PackedPayloadsUnpackToTheFileAndOnlyWhatPays) {
  TempFolder source, store;
  const std::string text = TextContent(300'000, 1);
  source.Write("text.dat", text);
  source.Write("noise.dat", NoiseContent(100'000, 1));
  source.Write("music.OGG", TextContent(100'000, 2));  // packable, but the extension says no
  PublishFolder(store.Path(), source.Path());
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  ASSERT_TRUE(release->Find("text.dat"));
  EXPECT_TRUE(release->Find("text.dat")->entry->packed);
  EXPECT_FALSE(release->Find("noise.dat")->entry->packed);
  EXPECT_FALSE(release->Find("music.OGG")->entry->packed);

  const auto found = release->Find("text.dat");
  const auto payload = release->OpenPayload(found->index);
  ASSERT_TRUE(payload.Valid());
  std::string packed(found->entry->payload_size, '\0');
  ASSERT_EQ(::read(payload.Get(), packed.data(), packed.size()),
            static_cast<ssize_t>(packed.size()));
  MemoryStream stream(std::as_bytes(std::span(packed.data(), packed.size())));
  ASSERT_TRUE(UnpackStream(stream));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()), text);
}

// A republish packs only the files whose content changed; editing the source afterwards changes
// nothing served.
TEST(PublishTest, RepublishPacksOnlyWhatChanged) {
  TempFolder source, store;
  for (unsigned i = 0; i < 10; ++i)
    source.Write("file" + std::to_string(i) + ".txt", TextContent(20'000, i));
  const PublishSummary first = PublishFolder(store.Path(), source.Path());
  EXPECT_EQ(first.packed_now, 10u);
  source.Write("file3.txt", TextContent(20'000, 99));
  const PublishSummary second = PublishFolder(store.Path(), source.Path());
  EXPECT_EQ(second.packed_now, 1u);
  EXPECT_EQ(second.packed_files, 10u);
  EXPECT_NE(first.release, second.release);
  EXPECT_EQ(Store(store.Path()).Current(), second.release);

  // The store holds its own copies.
  source.Write("file4.txt", "edited after the publish");
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  const auto found = release->Find("file4.txt");
  EXPECT_TRUE(release->OpenPayload(found->index).Valid());
  EXPECT_TRUE(found->entry->packed);
}

TEST(PruneTest, KeepsTheNewestAndTheCurrentAndWhatIsServed) {
  TempFolder source, store;
  std::vector<std::string> ids;
  for (unsigned i = 0; i < 4; ++i) {
    source.Write("file.txt", TextContent(5'000, i));
    ids.push_back(PublishFolder(store.Path(), source.Path()).release);
  }
  const Store at(store.Path());
  // A server still holds the second release.
  at.MakeCurrent(ids[1]);
  const auto served = ServedRelease::LoadCurrent(at);
  at.MakeCurrent(ids[3]);
  const PruneSummary summary = Prune(at, 1);
  EXPECT_EQ(summary.removed, std::vector<std::string>({ids[0], ids[2]}));
  EXPECT_EQ(summary.in_use, std::vector<std::string>({ids[1]}));
  EXPECT_EQ(summary.payloads_removed, 2u);
  EXPECT_EQ(at.ReleaseIds(), std::vector<std::string>({ids[1], ids[3]}));
  // What is served stays readable.
  EXPECT_TRUE(served->OpenPayload(0).Valid());
}

}  // namespace
}  // namespace updater::server
