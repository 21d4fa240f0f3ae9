// Publishing a folder into the store: names, refusals, warnings, payloads kept by content, and
// prunes that spare what is current or served.
#include "server/publish/publish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "common/checksum.h"
#include "common/memory_stream.h"
#include "common/pack.h"
#include "common/unpack.h"
#include "server/publish/payload_preparer.h"
#include "server/publish/source_walk.h"
#include "server/serve/served_release.h"
#include "server/store/content_key.h"
#include "server/store/prune.h"
#include "tests/server/publish_fixture.h"
#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

using test::kPatience;
using test::NoiseContent;
using test::PublishFolder;
using test::Snapshot;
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
      {"overlong UTF-8", "a\xC0\xAF.txt", NameBytes::Windows1251, ""},
      {"a surrogate in UTF-8", "\xED\xA0\x80.txt", NameBytes::Windows1251, ""},
      {"UTF-8 cut short", "\xD0", NameBytes::Windows1251, ""},
      {"four bytes of UTF-8, not in Windows-1251", "\xF0\x9F\x98\x80.txt", NameBytes::Windows1251,
       ""},
      {"carriage return", "a\rb.txt", NameBytes::AsOnDisk, ""},
      {"line feed", "a\nb.txt", NameBytes::AsOnDisk, ""},
      {"backslash inside a name", "a\\b.txt", NameBytes::AsOnDisk, ""},
  };
  for (const auto& name : cases) {
    const ListedName listed = MakeListedName(name.on_disk, name.bytes);
    EXPECT_EQ(listed.name, name.listed) << name.what;
    EXPECT_EQ(listed.problem.empty(), !name.listed.empty()) << name.what;
  }
  // Bytes that are not UTF-8 are told from characters Windows-1251 lacks.
  EXPECT_NE(MakeListedName("a\xC0\xAF", NameBytes::Windows1251).problem.find("is not UTF-8"),
            std::string::npos);
  EXPECT_NE(MakeListedName("\xF0\x9F\x98\x80", NameBytes::Windows1251)
                .problem.find("a character that Windows-1251 does not have"),
            std::string::npos);
}

// Each file the protocol cannot carry stops the publish with its name, and nothing becomes current.
TEST(PublishTest, RefusesWhatTheProtocolCannotCarryNamingTheFile) {
  struct Refusal {
    const char* what;
    std::string name;
    NameBytes bytes;
    std::string_view reason;
    // Differs from name where a line break would split the message: the byte 0x0A is shown as a
    // backslash and an n.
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
    // A publishable file goes beside the bad one, so the test shows that one bad file stops the
    // whole publish and not just itself.
    source.Write("fine.txt", "fine");
    source.Write(refusal.name, "x");
    if (refusal.name == "huge.bin") {
      // Stretches the one-byte file to 2147483648 bytes, one more than a manifest can state.
      // Truncate writes no data, so on a file system with sparse files this takes hardly any disk
      // space.
      ASSERT_EQ(::truncate((source.Path() / "huge.bin").c_str(), 0x80000000LL), 0);
    }
    try {
      PublishFolder(store.Path(), source.Path(), refusal.bytes);
      // Reached only when Publish did not throw. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "published";
    } catch (const PublishError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("cannot publish " + refusal.shown + ": "), std::string::npos)
          << message;
      EXPECT_NE(message.find(refusal.reason), std::string::npos) << message;
    }
    // The store may exist by now, but no release in it may have become current.
    EXPECT_FALSE(Store(store.Path()).Current());
  }
}

// A release that carries the updater's own file says that players get it at their next start;
// the Linux one warns that the Debian package's updater cannot take it. Only the file at the top
// counts, in any letter case.
TEST(PublishTest, NotesTheUpdaterAndWhoCannotTakeIt) {
  struct Case {
    const char* file;
    std::size_t notes;
    std::size_t warnings;
  };
  for (const Case c : {Case{"updater.exe", 1, 0}, Case{"Updater.EXE", 1, 0}, Case{"updater", 1, 1},
                       Case{"UPDATER", 1, 1}, Case{"bin/updater.exe", 0, 0},
                       Case{"updater.exe.bak", 0, 0}, Case{"my-updater", 0, 0}}) {
    SCOPED_TRACE(c.file);
    TempFolder source, store;
    source.Write(c.file, "program");
    source.Write("game.exe", "exe");
    PublishOptions options;
    options.store = store.Path();
    options.source = source.Path();
    const PublishSummary summary = Publish(options);
    ASSERT_EQ(summary.notes.size(), c.notes);
    ASSERT_EQ(summary.warnings.size(), c.warnings);
    if (c.notes != 0) {
      EXPECT_EQ(summary.notes[0].rfind(std::string(c.file) + " is the updater", 0), 0u)
          << summary.notes[0];
      EXPECT_NE(summary.notes[0].find("at their next start"), std::string::npos);
    }
    if (c.warnings != 0) {
      EXPECT_NE(summary.warnings[0].find("/usr/bin/updater"), std::string::npos)
          << summary.warnings[0];
    }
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
  // The two patterns work differently: "logs" names a folder and takes out what lies below it,
  // while "*.tmp" also matches in a subfolder. Of the five files written, logs/today.log and
  // data/notes.tmp drop out, which leaves the three counted below.
  options.excludes = {"logs", "*.tmp"};
  const PublishSummary summary = Publish(options);
  // The configuration file is warned about but still published, as the Find below confirms. ASSERT
  // protects the access to warnings[0].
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
  // Repetitive text shrinks when packed and noise does not, so the two files lie on either side of
  // the choice between a packed and a plain payload.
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
  // The size comes from the manifest entry, so this also checks that the stated payload size
  // matches the stored file: a shorter payload makes the read below return fewer bytes.
  std::string packed(found->entry->payload_size, '\0');
  ASSERT_EQ(::read(payload.Get(), packed.data(), packed.size()),
            static_cast<ssize_t>(packed.size()));
  MemoryStream stream(std::as_bytes(std::span(packed.data(), packed.size())));
  // Unpacking replaces the stream's content, so Memory and Size afterwards describe the unpacked
  // file.
  ASSERT_TRUE(UnpackStream(stream));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()), text);
}

// A republish packs only the files whose content changed; editing the source afterwards changes
// nothing served.
TEST(PublishTest, RepublishPacksOnlyWhatChanged) {
  TempFolder source, store;
  // The index is also the seed, which gives ten different contents. Equal contents would share a
  // payload and upset the count of files packed.
  for (unsigned i = 0; i < 10; ++i)
    source.Write("file" + std::to_string(i) + ".txt", TextContent(20'000, i));
  const PublishSummary first = PublishFolder(store.Path(), source.Path());
  EXPECT_EQ(first.packed_now, 10u);
  // Seed 99 is outside the 0 to 9 used above, so the new content matches no payload already in the
  // store.
  source.Write("file3.txt", TextContent(20'000, 99));
  const PublishSummary second = PublishFolder(store.Path(), source.Path());
  EXPECT_EQ(second.packed_now, 1u);
  // packed_files counts the packed files of the whole release, while packed_now counts those
  // packed by this publish. Here nine of the ten payloads are reused.
  EXPECT_EQ(second.packed_files, 10u);
  EXPECT_NE(first.release, second.release);
  EXPECT_EQ(Store(store.Path()).Current(), second.release);

  // The store holds its own copies.
  source.Write("file4.txt", "edited after the publish");
  // Loaded after the source was edited: file4.txt must still have the payload taken at publish
  // time, and its entry must still say packed.
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  const auto found = release->Find("file4.txt");
  EXPECT_TRUE(release->OpenPayload(found->index).Valid());
  EXPECT_TRUE(found->entry->packed);
}

// The message of the publish's refusal; empty when it published.
std::string Refusal(const PublishOptions& options) {
  try {
    Publish(options);
  } catch (const PublishError& error) {
    return error.what();
  } catch (const StoreError& error) {
    return error.what();
  }
  return {};
}

// The common starting point of the tests below, which then change single fields. Names are taken
// with the default NameBytes of PublishOptions.
PublishOptions OptionsFor(const TempFolder& store, const TempFolder& source) {
  PublishOptions options;
  options.store = store.Path();
  options.source = source.Path();
  options.threads = 2;
  return options;
}

// A link that leads out of the source stops the publish and names the link; nothing outside is
// read and nothing becomes current.
TEST(PublishTest, RefusesLinksLeadingOutOfTheSource) {
  TempFolder outside;
  outside.Write("secret.txt", "the host's key");
  struct Case {
    const char* what;
    std::string link;
    std::string target;
  };
  // A relative target is resolved from the folder that holds the link. From data, the first ".."
  // reaches the source and the second its parent, so this case relies on both temporary folders
  // having the same parent.
  const std::vector<Case> cases = {
      {"absolute, to a file", "shadow.txt", (outside.Path() / "secret.txt").string()},
      {"relative, climbing out", "data/up.txt",
       "../../" + outside.Path().filename().string() + "/secret.txt"},
      {"absolute, to a folder", "keys", outside.Path().string()},
  };
  for (const auto& link : cases) {
    SCOPED_TRACE(link.what);
    TempFolder source, store;
    // This also creates the folder data, without which the link data/up.txt could not be made.
    source.Write("data/game.dat", "game");
    std::filesystem::create_symlink(link.target, source.Path() / link.link);
    const std::string message = Refusal(OptionsFor(store, source));
    // The message names the link by its path in the source, not by the target it leads to.
    EXPECT_NE(message.find("cannot publish " + link.link + ": "), std::string::npos) << message;
    EXPECT_NE(message.find("leading out"), std::string::npos) << message;
    EXPECT_FALSE(Store(store.Path()).Current());
  }
}

// A link whose target stays inside is published as that file, with a warning naming it.
TEST(PublishTest, PublishesALinkInsideAsItsFileWithAWarning) {
  TempFolder source, store;
  source.Write("data/real.txt", "the real content");
  std::filesystem::create_symlink("data/real.txt", source.Path() / "alias.txt");
  // A chain: data/again.txt leads to alias.txt, which leads to data/real.txt. The target climbs
  // one level with ".." yet stays inside the source, so ".." alone is no ground for refusal.
  std::filesystem::create_symlink("../alias.txt", source.Path() / "data/again.txt");
  const PublishSummary summary = Publish(OptionsFor(store, source));
  EXPECT_EQ(summary.files, 3u);
  for (const std::string link : {"alias.txt", "data/again.txt"}) {
    // Counts exactly one warning per link, so a link reported twice, for instance once for each
    // step of the chain, would fail too.
    EXPECT_EQ(std::count_if(summary.warnings.begin(), summary.warnings.end(),
                            [&](const std::string& warning) {
                              return warning.starts_with(link + ": a link to ");
                            }),
              1)
        << link;
  }
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  const auto alias = release->Find("alias.txt");
  ASSERT_TRUE(alias);
  // Equal checksum text shows that the link was published with the content of its target.
  EXPECT_EQ(alias->entry->checksum_text, release->Find("data\\real.txt")->entry->checksum_text);
}

// A file swapped for a pipe or for a link out of the source between the walk and the read: the
// read refuses it, at once.
TEST(PublishTest, RefusesAPipeOrALinkSwappedInForAFile) {
  TempFolder outside;
  outside.Write("secret.txt", "123456");
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> swap;
  };
  const std::vector<Case> cases = {
      {"a pipe",
       [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a link out",
       [&](const std::filesystem::path& file) {
         std::filesystem::create_symlink(outside.Path() / "secret.txt", file);
       }},
      // Beneath the source, but not the file the walk found: a link is followed only when the
      // walk found one, so the read cannot be sent to another file of the same size.
      {"a link inside",
       [](const std::filesystem::path& file) {
         std::filesystem::create_symlink("other.dat", file);
       }},
  };
  for (const auto& swap : cases) {
    SCOPED_TRACE(swap.what);
    TempFolder source, store;
    source.Write("game.dat", "abcdef");   // the size of the secret
    source.Write("other.dat", "uvwxyz");  // and of another file inside
    std::vector<std::string> warnings;
    const SourceFolder folder(OptionsFor(store, source), warnings);
    ASSERT_EQ(folder.Files().size(), 2u);
    ASSERT_EQ(folder.Files()[0].relative, "game.dat");
    const auto file = source.Path() / "game.dat";
    std::filesystem::remove(file);
    swap.swap(file);
    auto read = std::async(std::launch::async, [&] {
      std::vector<std::byte> buffer(4096);
      std::string content;
      folder.Read(folder.Files()[0], buffer, [&](std::span<const std::byte> block) {
        content.append(reinterpret_cast<const char*>(block.data()), block.size());
      });
      return content;
    });
    if (read.wait_for(kPatience) == std::future_status::timeout) {
      ADD_FAILURE() << "the read waits on the pipe";
      // A writer that comes and goes ends the read.
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
    }
    try {
      ADD_FAILURE() << "read " << read.get();
    } catch (const PublishError& error) {
      EXPECT_NE(std::string(error.what()).find("game.dat"), std::string::npos) << error.what();
    }
  }
}

// Names Windows takes for one file, or cannot store, stop the publish naming every such file.
TEST(PublishTest, RefusesNamesAWindowsPlayerCannotHold) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> named;  // as the message shows them
  };
  const std::vector<Case> cases = {
      {"letter case", {"Data/Map.pak", "data/map.pak"}, {"Data/Map.pak", "data/map.pak"}},
      {"letter case by Windows' table",
       {"\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.pak",
        "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.pak"},
       {"\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.pak",
        "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.pak"}},
      {"a file where a folder is", {"maps", "MAPS/town.map"}, {"maps", "MAPS/town.map"}},
      {"a data stream", {"a:b.txt"}, {"a:b.txt"}},
      {"devices",
       {"CON.txt", "sub/nul", "lpt1", "Com9.dat.txt", "aux /x.txt"},
       {"CON.txt", "sub/nul", "lpt1", "Com9.dat.txt", "aux /x.txt"}},
      {"characters",
       {"q?.txt", "a<b", "c>d", "e\"f", "g|h", "i*j", "tab\tname"},
       {"q?.txt", "a<b", "c>d", "e\"f", "g|h", "i*j", "tab\\x09name"}},
      // Each named with its reason: the reason holds "space " itself.
      {"trailing dot or space",
       {"dot.", "space ", "folder./x.txt", "folder /y.txt"},
       {"dot. (Windows drops", "space  (Windows drops", "folder./x.txt (Windows drops",
        "folder /y.txt (Windows drops"}},
  };
  for (const auto& names : cases) {
    SCOPED_TRACE(names.what);
    TempFolder source, store;
    source.Write("fine.txt", "fine");
    for (const auto& name : names.files) source.Write(name, name);
    const std::string message = Refusal(OptionsFor(store, source));
    EXPECT_NE(message.find("Windows"), std::string::npos) << message;
    for (const auto& name : names.named) EXPECT_NE(message.find(name), std::string::npos) << name;
    EXPECT_EQ(message.find("fine.txt"), std::string::npos) << message;
    EXPECT_FALSE(Store(store.Path()).Current());
  }
}

// Names that only look like a device or a stream are fine.
TEST(PublishTest, PublishesNamesCloseToWhatWindowsRefuses) {
  TempFolder source, store;
  // Each name is one step away from a refused one: COM10 has two digits, lpt has none, and
  // console, nul_map and aux2 only begin with a device name. The last is a single Cyrillic name
  // with no partner differing in case.
  for (const std::string name : {"console.txt", "COM10.txt", "lpt.dat", "nul_map.pak", "a.b.c",
                                 "x/aux2/y.txt", "\xD0\xB1.txt"}) {
    source.Write(name, name);
  }
  EXPECT_EQ(Publish(OptionsFor(store, source)).files, 7u);
}

// For studios whose players are all on Linux: names Windows cannot store are published with a
// warning each; names it takes for one are refused all the same.
TEST(PublishTest, AllowsUnstorableNamesOnlyWhenAsked) {
  TempFolder source, store;
  for (const std::string name : {"a:b.txt", "maps/CON.txt", "fine.txt"}) source.Write(name, name);
  PublishOptions options = OptionsFor(store, source);
  options.allow_unstorable_names = true;
  const PublishSummary summary = Publish(options);
  EXPECT_EQ(summary.files, 3u);
  // The warnings are read by position below, so their order matters as well: a:b.txt comes before
  // maps/CON.txt.
  ASSERT_EQ(summary.warnings.size(), 2u);
  EXPECT_TRUE(summary.warnings[0].starts_with("a:b.txt: Windows cannot store"))
      << summary.warnings[0];
  EXPECT_TRUE(summary.warnings[1].starts_with("maps/CON.txt: Windows cannot store"))
      << summary.warnings[1];
  // Differs from maps/CON.txt only in letter case. Allowing unstorable names doesn't lift the
  // refusal of clashes, and the message puts the two names side by side, capitals first.
  source.Write("MAPS/con.txt", "again");
  EXPECT_NE(Refusal(options).find("MAPS/con.txt, maps/CON.txt"), std::string::npos);
}

// A store inside the folder it publishes is left out of it, with a warning.
TEST(PublishTest, LeavesOutAStoreInsideTheSource) {
  TempFolder source;
  source.Write("game.dat", "game");
  PublishOptions options;
  options.source = source.Path();
  options.store = source.Path() / "store";
  // The first publish creates the store inside the source, so the second one, below, finds it
  // already filled when it walks the folder.
  Publish(options);
  source.Write("more.dat", "more");
  const PublishSummary summary = Publish(options);
  // Two files, game.dat and more.dat. If the store were walked too, its manifests and payloads
  // would be counted and would go into the next release.
  EXPECT_EQ(summary.files, 2u);
  EXPECT_EQ(std::count(summary.warnings.begin(), summary.warnings.end(),
                       "store: the store itself, left out"),
            1);
  EXPECT_EQ(ServedRelease::LoadCurrent(Store(options.store))->FileCount(), 2u);
}

// A pattern without `/` matches the last part of a path at any depth; one with `/` matches the
// whole path below the source, its `*` never crossing a `/`.
TEST(PublishTest, ExcludePatternsMatchAsTheReadmeSays) {
  struct Case {
    const char* file;
    bool published;
  };
  const std::vector<Case> cases = {
      {"logs/today.txt", false},     {"logs/old/week.txt", true},
      {"data/logs/today.txt", true}, {"logs/today.log", true},
      {"today.txt", true},           {"data/maps/town.pdb", false},
      {"tools/editor.exe", false},   {"tools/bin/editor.exe", true},
  };
  TempFolder source, store;
  for (const auto& file : cases) source.Write(file.file, file.file);
  PublishOptions options = OptionsFor(store, source);
  options.excludes = {"logs/*.txt", "*.pdb", "tools/*.exe"};
  Publish(options);
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  for (const auto& file : cases) {
    std::string listed = file.file;
    std::replace(listed.begin(), listed.end(), '/', '\\');
    EXPECT_EQ(release->Find(listed).has_value(), file.published) << file.file;
  }
}

// Content that zlib at level 9 makes about `saving` smaller: that share of it repeats one byte,
// the rest is incompressible.
std::string ContentThatPacksBy(double saving, unsigned seed) {
  constexpr std::size_t kSize = 200'000;
  const auto repeated = static_cast<std::size_t>(kSize * saving);
  return NoiseContent(kSize - repeated, seed) + std::string(repeated, 'a');
}

// Packed only when the download is a tenth smaller at least: 9% smaller stays plain, 11% is packed.
TEST(PublishTest, PacksAFileOnlyWhenThatMakesItATenthSmaller) {
  struct Case {
    double saving;  // what the content is made to save
    bool packed;
  };
  const std::vector<Case> cases = {{0.09, false}, {0.11, true}};
  for (const auto& file : cases) {
    SCOPED_TRACE(file.saving);
    const std::string content = ContentThatPacksBy(file.saving, 7);
    // The content saves what it is meant to, within half a percent.
    const std::size_t packed =
        PackPayload(std::as_bytes(std::span(content.data(), content.size())), 9).size();
    const double saved = 1.0 - static_cast<double>(packed) / static_cast<double>(content.size());
    ASSERT_NEAR(saved, file.saving, 0.005);
    TempFolder source, store;
    source.Write("level.dat", content);
    const PublishSummary summary = Publish(OptionsFor(store, source));
    const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
    const auto found = release->Find("level.dat");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry->packed, file.packed);
    EXPECT_EQ(found->entry->payload_size, file.packed ? packed : content.size());
    EXPECT_EQ(summary.packed_files, file.packed ? 1u : 0u);
  }
}

// Holds every open of one file until it has been answered, through fanotify's permission events,
// and rewrites the file (same size, other bytes) just before letting the open numbered
// `rewrite_at` go on. Nothing waits on time: each open waits for its answer.
class RewriteAtOpen {
 public:
  RewriteAtOpen(const std::filesystem::path& file, int rewrite_at, std::string content)
      : rewrite_at_(rewrite_at), content_(std::move(content)) {
    watch_.Reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDWR));
    if (!watch_.Valid() ||
        ::fanotify_mark(watch_.Get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
      error_ = std::string("fanotify: ") + std::strerror(errno);
      return;
    }
    stop_.Reset(::eventfd(0, EFD_CLOEXEC));
    answering_ = std::jthread([this] { Answer(); });
  }
  ~RewriteAtOpen() {
    if (stop_.Valid()) (void)!::eventfd_write(stop_.Get(), 1);
  }
  // Why permission events cannot be had here; empty when they can.
  const std::string& Error() const { return error_; }
  int Opens() const { return opens_; }

 private:
  // Answers until told to stop, or until it cannot; then closes the watch, which lets every open
  // go on unanswered, so that the publish never waits for an answer that cannot come.
  void Answer() {
    while (AnswerNext()) {
    }
    watch_.Reset();
  }

  bool AnswerNext() {
    pollfd ready[2] = {{watch_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) return errno == EINTR;
    if (ready[1].revents != 0) return false;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t got = ::read(watch_.Get(), buffer, sizeof buffer);
    if (got <= 0) return got < 0 && errno == EINTR;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      if ((event->mask & FAN_OPEN_PERM) != 0 && ++opens_ == rewrite_at_) {
        EXPECT_EQ(::pwrite(event->fd, content_.data(), content_.size(), 0),
                  static_cast<ssize_t>(content_.size()));
      }
      const fanotify_response answer{event->fd, FAN_ALLOW};
      EXPECT_EQ(::write(watch_.Get(), &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
      ::close(event->fd);
    }
    return true;
  }

  int rewrite_at_;
  std::string content_;
  std::string error_;
  std::atomic<int> opens_{0};
  platform::UniqueFd watch_;
  platform::UniqueFd stop_;
  std::jthread answering_;  // last: stopped and joined before the descriptors close
};

// A file read twice (one larger than what is read once into memory) whose bytes change between the
// read that takes its checksum and key and the read that copies or packs it (its size the same)
// stops the publish: the copy is checked against the key, or a payload would be stored under
// another content's name. Plain and packed files alike. A smaller file is opened once only, so
// the same change cannot come between two reads of it.
TEST(PublishTest, AFileChangedBetweenItsReadsStopsThePublish) {
  if (::geteuid() != 0) GTEST_SKIP() << "fanotify's permission events need root";
  constexpr std::size_t kLarge = kReadOnceUpTo + 4096;
  struct Case {
    const char* file;
    std::string content;
    int opens;  // of the file, by the publish
  };
  const std::vector<Case> cases = {
      {"music.ogg", NoiseContent(kLarge, 3), 2},  // never tried packed: copied plain
      {"town.map", TextContent(kLarge, 3), 2},    // packed
      {"small.ogg", NoiseContent(50'000, 3), 1},
      {"small.map", TextContent(50'000, 3), 1},
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.file);
    TempFolder source, store;
    source.Write(file.file, file.content);
    std::string other = file.content;
    other[other.size() / 2] ^= 0x20;
    std::string message;
    {
      // The first open reads the checksum and key; a second copies or packs.
      const RewriteAtOpen rewrite(source.Path() / file.file, 2, other);
      if (!rewrite.Error().empty()) GTEST_SKIP() << rewrite.Error();
      PublishOptions options = OptionsFor(store, source);
      options.threads = 1;
      if (file.opens == 2) {
        message = Refusal(options);
      } else {
        Publish(options);
      }
      EXPECT_EQ(rewrite.Opens(), file.opens);
    }
    if (file.opens == 2) {
      EXPECT_NE(message.find(std::string(file.file) + " changed while it was published"),
                std::string::npos)
          << message;
      EXPECT_FALSE(Store(store.Path()).Current());
    } else {
      const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
      const auto found = release->Find(file.file);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->entry->checksum_text, ChecksumText(FileChecksum(std::as_bytes(std::span(
                                                 file.content.data(), file.content.size())))));
    }
  }
}

// A dry run changes nothing, --keep or not: it prunes nothing, not even what a killed publish
// left.
TEST(PublishTest, ADryRunWithKeepPrunesNothing) {
  TempFolder source, store;
  for (unsigned i = 0; i < 3; ++i) {
    source.Write("file.txt", TextContent(5'000, i));
    PublishFolder(store.Path(), source.Path());
  }
  std::filesystem::create_directories(store.Path() / "releases" / ".new-99999" / "payloads");
  source.Write("file.txt", TextContent(5'000, 9));
  const auto before = Snapshot(store.Path());
  PublishOptions options = OptionsFor(store, source);
  options.dry_run = true;
  options.keep = 1;
  Publish(options);
  EXPECT_EQ(Snapshot(store.Path()), before);
  EXPECT_EQ(Store(store.Path()).ReleaseIds().size(), 3u);
}

// Runs `publish` as a user that cannot read a folder only root may: as that user in a child
// process when this one is root (root reads every folder). The refusal's message.
std::string RefusalAsAnotherUser(const PublishOptions& options) {
  // Without root rights this process is already refused by the locked folder, so no child is
  // needed.
  if (::geteuid() != 0) return Refusal(options);
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // Sent back if either identity change fails, so the caller's check then fails with a telling
    // message rather than an empty one.
    std::string message = "cannot become nobody";
    // The group must change first: once setuid has given up root, the process may no longer change
    // its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) message = Refusal(options);
    (void)!::write(ends[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string message;
  char block[512];
  // Reads until end of file, which comes only after every write end is closed. That is why the
  // parent closes its own copy first. Draining the pipe before waitpid also keeps a child with a
  // long message from blocking on a full pipe.
  for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) message.append(block, got);
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  return message;
}

TEST(PublishTest, NamesTheFolderItCannotRead) {
  TempFolder source, store;
  source.Write("game.dat", "game");
  source.Write("data/locked/inside.dat", "x");
  std::filesystem::permissions(source.Path(), std::filesystem::perms::all);
  // The store is the publishing user's own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(store.Path().c_str(), 65534, 65534), 0);
  }
  std::filesystem::permissions(source.Path() / "data", std::filesystem::perms::all);
  std::filesystem::permissions(source.Path() / "data/locked", std::filesystem::perms::none);
  PublishOptions options = OptionsFor(store, source);
  options.threads = 1;
  const std::string message = RefusalAsAnotherUser(options);
  std::filesystem::permissions(source.Path() / "data/locked", std::filesystem::perms::owner_all);
  EXPECT_NE(message.find("data/locked: Permission denied"), std::string::npos) << message;
}

// A publish by another user than the store's owner (root, by hand, into the store the publish
// unit writes as update-server) is refused before it writes anything, naming the owner and the
// command that publishes as that user; a dry run only reads, and is not refused. As the owner the
// publish goes on, on the store as the refused one left it.
TEST(PublishTest, RefusesAStoreThatBelongsToAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes a store another user owns: needs root";
  constexpr uid_t kNobody = 65534;
  TempFolder source, store;
  source.Write("game.exe", "exe");
  PublishFolder(store.Path(), source.Path());
  source.Write("data/map.pak", TextContent(10'000, 1));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store.Path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  ASSERT_EQ(::chown(store.Path().c_str(), kNobody, kNobody), 0);
  std::filesystem::permissions(source.Path(), std::filesystem::perms::all);
  std::filesystem::permissions(source.Path() / "data", std::filesystem::perms::all);
  const auto before = Snapshot(store.Path());

  const std::string message = Refusal(OptionsFor(store, source));
  EXPECT_NE(message.find("the store " + store.Path().string() + " belongs to nobody, not to root"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("publish as its owner: runuser -u nobody -- update-server publish"),
            std::string::npos)
      << message;
  EXPECT_EQ(Snapshot(store.Path()), before);

  PublishOptions dry = OptionsFor(store, source);
  dry.dry_run = true;
  EXPECT_EQ(Publish(dry).cost.added, 1u);
  EXPECT_EQ(Snapshot(store.Path()), before);

  EXPECT_EQ(RefusalAsAnotherUser(OptionsFor(store, source)), "");
  EXPECT_EQ(ServedRelease::LoadCurrent(Store(store.Path()))->FileCount(), 2u);
}

// The same from the command line: exit code 1 and the refusal; the command it names publishes.
TEST(PublishTest, TheProgramRefusesRootAndPublishesAsTheOwnerByTheCommandItNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes a store another user owns: needs root";
  if (::access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "no runuser";
  TempFolder source, store;
  source.Write("game.exe", "exe");
  ASSERT_EQ(::chown(store.Path().c_str(), 65534, 65534), 0);
  std::filesystem::permissions(source.Path(), std::filesystem::perms::all);
  const std::vector<std::string> publish = {"publish", "--store", store.Path().string(),
                                            source.Path().string()};
  const auto refused = test::RunUpdateServer(publish);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("runuser -u nobody -- update-server publish"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(store.Path()));

  const auto published =
      test::RunUpdateServer(publish, {"/usr/sbin/runuser", "-u", "nobody", "--"});
  EXPECT_EQ(published.exit_code, 0) << published.err;
  EXPECT_TRUE(Store(store.Path()).Current());
  struct stat info {};
  ASSERT_EQ(::stat((store.Path() / "objects").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

// Builds a plain, unpacked entry. The cost tests compare names, checksum texts and payload sizes,
// so that is all they vary.
ManifestEntry Entry(std::string name, std::string checksum, std::uint32_t payload) {
  return {std::move(name), std::move(checksum), false, payload};
}

// The cost of a release against a known previous one: a file is downloaded when it is new or its
// checksum text differs, whatever its size did.
TEST(UpdateCostTest, CountsWhatAPlayerOnThePreviousReleaseDownloads) {
  const HeldRelease previous = {"live",
                                "live",
                                "000001-20261216T000000Z",
                                {Entry("game.exe", "1", 500), Entry("data\\a.pak", "2", 9000),
                                 Entry("data\\b.pak", "3", 70), Entry("old.txt", "4", 10)}};
  const std::vector<ManifestEntry> next = {
      Entry("game.exe", "1", 400),       // same checksum: not downloaded, packed otherwise or not
      Entry("data\\a.pak", "22", 8000),  // changed
      Entry("data\\b.pak", "33", 90),    // changed
      Entry("new.txt", "5", 30),         // added
  };
  const UpdateCost cost = CostOfUpdate(previous, next);
  EXPECT_EQ(cost.now->id, previous.id);
  EXPECT_EQ(cost.added, 1u);
  EXPECT_EQ(cost.changed, 2u);
  EXPECT_EQ(cost.removed, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(cost.download_bytes, 8000u + 90u + 30u);
  ASSERT_EQ(cost.largest.size(), 3u);
  EXPECT_EQ(cost.largest[0].name, "data\\a.pak");
  EXPECT_EQ(cost.largest[1].name, "data\\b.pak");
  EXPECT_EQ(cost.largest[2].name, "new.txt");
  const auto warning = OneFileWarning(cost);
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("data\\a.pak is 98% of the update (8000 of 8120 bytes)"))
      << *warning;
  EXPECT_EQ(DescribeCost(cost),
            "update for live's players, from release 000001-20261216T000000Z: 1 added, 2 changed, "
            "1 removed; a player downloads 8120 bytes\nlargest downloads:\n  8000  data\\a.pak\n  "
            "90  data\\b.pak\n  30  new.txt\nin release 000001-20261216T000000Z, not in the new "
            "release: players keep these files (the protocol cannot delete a file):\n  old.txt\n");
}

TEST(UpdateCostTest, WarnsOnlyWhenOneFileIsMoreThanHalfOfAnUpdate) {
  const HeldRelease previous = {"live", "live", "1", {}};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> sizes;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"one file, all of it", {100}, true}, {"just over half", {51, 49}, true},
      {"exactly half", {50, 50}, false},    {"spread", {30, 30, 40}, false},
      {"nothing to download", {}, false},
  };
  for (const auto& update : cases) {
    std::vector<ManifestEntry> next;
    for (std::size_t i = 0; i < update.sizes.size(); ++i)
      next.push_back(Entry("f" + std::to_string(i), "1", update.sizes[i]));
    EXPECT_EQ(OneFileWarning(CostOfUpdate(previous, next)).has_value(), update.warned)
        << update.what;
    // A first release is an install: every file is sent anyway, nothing to warn of.
    EXPECT_FALSE(OneFileWarning(CostOfUpdate(std::nullopt, next))) << update.what;
  }
}

// Publish reports the update against the release that was current; a dry run reports the same
// and leaves the store as it was, byte for byte.
TEST(PublishTest, ReportsTheUpdateAndADryRunChangesNothing) {
  TempFolder source, store;
  source.Write("game.exe", NoiseContent(5'000, 1));
  source.Write("data/map.pak", TextContent(50'000, 1));
  source.Write("old.txt", "old");
  PublishOptions options = OptionsFor(store, source);
  const PublishSummary first = Publish(options);
  EXPECT_FALSE(first.cost.now);
  EXPECT_EQ(first.cost.added, 3u);
  EXPECT_EQ(first.cost.download_bytes, first.payload_bytes);

  source.Write("data/map.pak", TextContent(50'000, 2));
  source.Write("data/big.pak", NoiseContent(200'000, 2));
  std::filesystem::remove(source.Path() / "old.txt");
  const auto before = Snapshot(store.Path());
  options.dry_run = true;
  const PublishSummary dry = Publish(options);
  EXPECT_EQ(Snapshot(store.Path()), before);
  EXPECT_TRUE(dry.release.empty());

  options.dry_run = false;
  const PublishSummary published = Publish(options);
  const auto release = ServedRelease::LoadCurrent(Store(store.Path()));
  const std::uint64_t map = release->Find("data\\map.pak")->entry->payload_size;
  const std::uint64_t big = release->Find("data\\big.pak")->entry->payload_size;
  for (const PublishSummary* summary : {&dry, &published}) {
    const UpdateCost& cost = summary->cost;
    ASSERT_TRUE(cost.now);
    EXPECT_EQ(cost.now->id, first.release);
    EXPECT_EQ(cost.added, 1u);
    EXPECT_EQ(cost.changed, 1u);
    EXPECT_EQ(cost.removed, std::vector<std::string>{"old.txt"});
    EXPECT_EQ(cost.download_bytes, map + big);
    ASSERT_EQ(cost.largest.size(), 2u);
    EXPECT_EQ(cost.largest[0].name, "data\\big.pak");
    EXPECT_EQ(cost.largest[0].bytes, big);
    EXPECT_EQ(cost.largest[1].bytes, map);
    ASSERT_EQ(summary->warnings.size(), 1u);
    EXPECT_TRUE(summary->warnings[0].starts_with("data\\big.pak is ")) << summary->warnings[0];
    EXPECT_EQ(summary->payload_bytes, published.payload_bytes);
  }
}

TEST(PublishTest, ADryRunMakesNoStore) {
  TempFolder source, parent;
  source.Write("game.exe", "exe");
  PublishOptions options = OptionsFor(parent, source);
  // The store path is one that doesn't exist yet, below an existing folder. The dry run must treat
  // it as an empty store without creating it.
  options.store = parent.Path() / "store";
  options.dry_run = true;
  EXPECT_EQ(Publish(options).cost.added, 1u);
  EXPECT_FALSE(std::filesystem::exists(options.store));
}

TEST(PruneTest, KeepsTheNewestAndTheCurrentAndWhatIsServed) {
  TempFolder source, store;
  std::vector<std::string> ids;
  for (unsigned i = 0; i < 4; ++i) {
    source.Write("file.txt", TextContent(5'000, i));
    ids.push_back(PublishFolder(store.Path(), source.Path()).release);
  }
  const Store at(store.Path());
  // A server still holds the second release; live's rollback returns to the third.
  at.MakeCurrent(ids[1]);
  const auto served = ServedRelease::LoadCurrent(at);
  at.MakeCurrent(ids[2]);
  at.MakeCurrent(ids[3]);
  const PruneSummary summary = Prune(at, 1);
  EXPECT_EQ(summary.removed, std::vector<std::string>({ids[0]}));
  EXPECT_EQ(summary.in_use, std::vector<std::string>({ids[1]}));
  EXPECT_EQ(summary.kept_for_rollback,
            (std::map<std::string, std::vector<std::string>>{{ids[2], {"live"}}}));
  EXPECT_EQ(summary.payloads_removed, 1u);
  EXPECT_EQ(at.ReleaseIds(), std::vector<std::string>({ids[1], ids[2], ids[3]}));
  // What is served stays readable.
  EXPECT_TRUE(served->OpenPayload(0).Valid());
}

}  // namespace
}  // namespace updater::server
