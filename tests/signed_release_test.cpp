// Signed releases attacked on their way: an update server publishing signed releases, a relay
// between it and the updater that changes what it is told to, and an updater built with the
// studio's key. Every attack leaves the game folder as it was; only what the index vouches for is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "common/pack.h"
#include "peer/update_server.h"
#include "tests/support/attack_relay.h"
#include "tests/support/recording_window.h"
#include "tests/support/signing_key.h"
#include "tests/support/temp_folder.h"
#include "update/release_index.h"
#include "update/update_check.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using peer::MakeServedFile;
using peer::ServedFile;
using peer::UpdateServer;
using test::AttackRelay;
using test::FileReply;
using test::IndexContents;
using test::ListedEntry;
using test::RecordingWindow;
using test::SigningKey;
using test::Tampering;
using test::TempFolder;
using Snapshot = std::map<std::string, std::string>;

constexpr const char* kNotSigned = "The update is not signed by the game's publisher.";

std::string Content(char seed, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>(seed + i * 31 + (i >> 7));
  }
  return content;
}

// A release as the studio publishes it: its files, and its index listed first.
struct Release {
  std::map<std::string, std::string> files;  // listed name to content, in list order below
  std::vector<std::string> order;
  std::string index;
  std::vector<ServedFile> served;

  // Every file as the game folder holds it once installed.
  Snapshot Installed() const {
    Snapshot snapshot;
    for (const auto& [name, content] : files) snapshot[PathOf(name)] = content;
    snapshot[std::string(kReleaseIndexName)] = index;
    return snapshot;
  }
  static std::string PathOf(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  }
};

const std::vector<std::string> kPacked = {"data\\game.bin"};

Release MakeRelease(const SigningKey& key, std::uint64_t sequence,
                    const std::vector<std::pair<std::string, std::string>>& files,
                    std::vector<const SigningKey*> endorsed_by = {},
                    std::string signed_time = "2027-01-04T12:00:00Z") {
  Release release;
  IndexContents contents;
  contents.sequence = sequence;
  contents.release = "release-" + std::to_string(sequence);
  contents.signed_time = std::move(signed_time);
  contents.endorsed_by = std::move(endorsed_by);
  for (const auto& [name, content] : files) {
    contents.files.push_back({name, content, ""});
    release.files[name] = content;
    release.order.push_back(name);
  }
  release.index = test::SignedIndex(key, contents);
  release.served.push_back(MakeServedFile(std::string(kReleaseIndexName), release.index, false));
  for (const auto& [name, content] : files) {
    const bool packed = std::find(kPacked.begin(), kPacked.end(), name) != kPacked.end();
    release.served.push_back(MakeServedFile(name, content, packed));
  }
  return release;
}

class SignedReleaseTest : public ::testing::Test {
 protected:
  SignedReleaseTest()
      : v1_(MakeRelease(key_, 1,
                        {{"readme.txt", "Welcome to version 1"},
                         {"data\\game.bin", Content('a', 9000)},
                         {"data\\map.dat", "the map of version 1"}})),
        v2_(MakeRelease(key_, 2,
                        {{"readme.txt", "Welcome to version 2"},
                         {"data\\game.bin", Content('b', 9000)},
                         {"data\\map.dat", "the map of version 1"},
                         {"data\\new.dat", "new in version 2"}})),
        v3_(MakeRelease(key_, 3,
                        {{"readme.txt", "Welcome to version 3"},
                         {"data\\game.bin", Content('c', 9000)},
                         {"data\\map.dat", "the map of version 1"},
                         {"data\\new.dat", "new in version 2"}})) {
    settings_.language = UiLanguage::English;
    settings_.timeouts = {10s, 10s};
    settings_.release_key = key_.PublicText();
    FreshFolder();
  }

  // An empty game folder for the next check.
  void FreshFolder() {
    folder_ = std::make_unique<TempFolder>();
    settings_.game_folder = folder_->Game();
  }

  void Install(const Release& release) {
    for (const auto& [path, content] : release.Installed()) folder_->Write(path, content);
  }

  Snapshot FolderNow() const {
    Snapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_->Path())) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().lexically_relative(folder_->Path()).generic_string();
      snapshot[path] = *folder_->Read(path);
    }
    return snapshot;
  }

  // One check through a relay with `tampering` before the server of `release`.
  RecordingWindow Check(const Release& release, Tampering tampering = {}) {
    UpdateServer server(release.served);
    relay_ = std::make_unique<AttackRelay>(server.Port(), std::move(tampering));
    RecordingWindow window("127.0.0.1", relay_->Port());
    RunUpdateCheck(window, settings_);
    return window;
  }

  bool ByeSent() const {
    const auto lines = relay_->ClientLines();
    return std::find(lines.begin(), lines.end(), "Bye") != lines.end();
  }
  std::size_t Requests(const std::string& name) const {
    const auto lines = relay_->ClientLines();
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == "Get" && lines[i + 1] == name) ++count;
    }
    return count;
  }

  SigningKey key_;
  Release v1_, v2_, v3_;
  std::unique_ptr<TempFolder> folder_;
  CheckSettings settings_;
  std::unique_ptr<AttackRelay> relay_;
};

std::size_t CountOf(const std::vector<std::string>& log, std::string_view line) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

TEST_F(SignedReleaseTest, AnUntouchedSignedUpdateInstallsTheRelease) {
  Install(v1_);
  const auto window = Check(v2_);
  EXPECT_EQ(window.log.front(),
            "Receive release.index " + std::to_string(v2_.index.size()) + " bytes.");
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  EXPECT_EQ(CountOf(window.log, "Unable to save file."), 0u);
  EXPECT_EQ(FolderNow(), v2_.Installed());
  EXPECT_TRUE(ByeSent());
  // The index first, then what differs; the unchanged map is not asked for.
  EXPECT_EQ(relay_->ClientLines(),
            (std::vector<std::string>{"Hello1", "Give hashes list", "Get", "release.index", "Get",
                                      "readme.txt", "Get", "data\\game.bin", "Get", "data\\new.dat",
                                      "Bye"}));
}

// With the folder already at the release, the local index stands for the listed one: nothing is
// fetched, not even the index.
TEST_F(SignedReleaseTest, AnUpToDateFolderNeedsNoFetch) {
  Install(v2_);
  const auto window = Check(v2_);
  EXPECT_EQ(window.log, (std::vector<std::string>{"No update needed.", "Checking end."}));
  EXPECT_EQ(relay_->ClientLines(), (std::vector<std::string>{"Hello1", "Give hashes list", "Bye"}));
}

// The wire is the same with a key as without: the signed release is an ordinary one to an updater
// without a key, which fetches the index as a file.
TEST_F(SignedReleaseTest, WithoutAKeyTheIndexIsAnOrdinaryFile) {
  Install(v1_);
  settings_.release_key.clear();
  const auto unsigned_window = Check(v2_);
  const auto unsigned_lines = relay_->ClientLines();
  EXPECT_EQ(FolderNow(), v2_.Installed());
  FreshFolder();
  Install(v1_);
  settings_.release_key = key_.PublicText();
  const auto signed_window = Check(v2_);
  EXPECT_EQ(relay_->ClientLines(), unsigned_lines);
  EXPECT_EQ(signed_window.log, unsigned_window.log);
}

// Without a key, a changed byte is written into the game folder: the key is what stops it.
TEST_F(SignedReleaseTest, WithoutAKeyAChangedPayloadIsWritten) {
  Install(v1_);
  settings_.release_key.clear();
  Tampering tampering;
  tampering.reply = [](const std::string& name, FileReply& reply) {
    if (name == "readme.txt") reply.payload[3] ^= 0x20;
  };
  Check(v2_, tampering);
  std::string changed = v2_.files.at("readme.txt");
  changed[3] ^= 0x20;
  EXPECT_EQ(*folder_->Read("readme.txt"), changed);
}

// Attacks on single files: the file is not saved ("Unable to save file.", that file alone), the
// rest of the release goes in, and the check ends as usual.
TEST_F(SignedReleaseTest, AFileThatIsNotTheIndexsIsNeverSaved) {
  struct Case {
    const char* what;
    std::string attacked;
    std::function<void(std::string& payload)> change;
  };
  const std::string other_game = v3_.files.at("data\\game.bin");
  const Case cases[] = {
      {"one byte of a plain payload changed", "readme.txt",
       [](std::string& payload) { payload[3] ^= 0x01; }},
      {"a plain payload one byte longer", "readme.txt",
       [](std::string& payload) { payload += 'x'; }},
      {"a plain payload one byte shorter", "readme.txt",
       [](std::string& payload) { payload.pop_back(); }},
      {"a packed payload of another release's file (the list's checksum text kept)",
       "data\\game.bin",
       [other_game](std::string& payload) {
         payload = PackPayload(std::as_bytes(std::span(other_game)), 6);
       }},
      {"an empty plain payload", "data\\new.dat", [](std::string& payload) { payload.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshFolder();
    Install(v1_);
    Tampering tampering;
    tampering.reply = [&c](const std::string& name, FileReply& reply) {
      if (name == c.attacked) c.change(reply.payload);
    };
    const auto window = Check(v2_, tampering);
    EXPECT_EQ(CountOf(window.log, "Unable to save file."), 1u);
    EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
    Snapshot expected = v2_.Installed();
    const std::string path = Release::PathOf(c.attacked);
    if (v1_.files.count(c.attacked) != 0) {
      expected[path] = v1_.files.at(c.attacked);
    } else {
      expected.erase(path);
    }
    EXPECT_EQ(FolderNow(), expected);
  }
}

// A file of several pieces is hashed while its next piece arrives (on a thread of its own): kept
// when whole and the index's, not kept with one byte changed in its last piece but one, or cut.
TEST_F(SignedReleaseTest, ALargeFileIsHashedWhileItArrives) {
  const std::string large = Content('L', 3 * 1024 * 1024 + 12345);
  const Release release = MakeRelease(key_, 2, {{"large.pak", large}, {"readme.txt", "small"}});
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    bool kept;
  };
  const Case cases[] = {
      {"untouched", [](std::string&) {}, true},
      {"a byte changed", [](std::string& payload) { payload[2 * 1024 * 1024 + 7] ^= 0x40; }, false},
      {"its last byte changed", [](std::string& payload) { payload.back() ^= 0x01; }, false},
      {"one byte short", [](std::string& payload) { payload.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshFolder();
    Tampering tampering;
    tampering.reply = [&c](const std::string& name, FileReply& reply) {
      if (name == "large.pak") c.change(reply.payload);
    };
    const auto window = Check(release, tampering);
    EXPECT_EQ(CountOf(window.log, "Unable to save file."), c.kept ? 0u : 1u);
    EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
    EXPECT_EQ(folder_->Read("large.pak"),
              c.kept ? std::optional<std::string>(large) : std::nullopt);
    EXPECT_EQ(*folder_->Read("readme.txt"), "small");
  }
}

// Attacks on the release as a whole: the list is refused with one line, the check ends without
// "Bye", and the game folder stays exactly as it was.
TEST_F(SignedReleaseTest, ARefusedReleaseLeavesTheFolderAsItWas) {
  const SigningKey stranger;
  const Release foreign = MakeRelease(stranger, 5,
                                      {{"readme.txt", "Welcome to version 2"},
                                       {"data\\game.bin", Content('b', 9000)},
                                       {"data\\map.dat", "the map of version 1"},
                                       {"data\\new.dat", "new in version 2"}});
  const Release resigned_v2 = MakeRelease(key_, 2,
                                          {{"readme.txt", "Welcome to version 2"},
                                           {"data\\game.bin", Content('b', 9000)},
                                           {"data\\map.dat", "the map of version 1"},
                                           {"data\\new.dat", "new in version 2"}},
                                          {}, "2027-01-05T12:00:00Z");
  auto checksum_of = [](const Release& release, const std::string& name) {
    for (const ServedFile& file : release.served) {
      if (file.name == name) return file;
    }
    throw std::logic_error("no such file");
  };
  const ServedFile other_game = checksum_of(v3_, "data\\game.bin");
  const ServedFile foreign_index = checksum_of(foreign, "release.index");
  auto set_checksum = [](std::vector<ListedEntry>& entries, const std::string& name,
                         const std::string& text) {
    for (ListedEntry& entry : entries) {
      if (entry.name == name) entry.checksum_text = text;
    }
  };

  struct Case {
    const char* what;
    const Release* installed;
    const Release* served;
    Tampering tampering;
  };
  std::vector<Case> cases;
  {
    Tampering t;  // the checksum text and payload of another signed release's file
    t.list = [&](std::vector<ListedEntry>& entries) {
      set_checksum(entries, "data\\game.bin", other_game.checksum_text);
    };
    t.reply = [&](const std::string& name, FileReply& reply) {
      if (name == "data\\game.bin") reply.payload = other_game.payload;
    };
    cases.push_back({"another release's file with its checksum text", &v1_, &v2_, t});
  }
  cases.push_back({"an older signed release replayed", &v2_, &v1_, {}});
  cases.push_back({"the same sequence with other bytes", &v2_, &resigned_v2, {}});
  {
    Tampering t;
    t.list = [](std::vector<ListedEntry>& entries) { entries.erase(entries.begin()); };
    cases.push_back({"the index dropped from the list", &v1_, &v2_, t});
  }
  {
    Tampering t;
    t.list = [](std::vector<ListedEntry>& entries) { std::swap(entries[0], entries[1]); };
    cases.push_back({"the index not first", &v1_, &v2_, t});
  }
  {
    Tampering t;
    const ServedFile planted = MakeServedFile("bin\\launcher.exe", "MZ planted", false);
    t.list = [planted](std::vector<ListedEntry>& entries) {
      entries.push_back({planted.name, planted.checksum_text});
    };
    t.own_replies[planted.name] = {"Catch", planted.payload};
    cases.push_back({"a file the index does not name", &v1_, &v2_, t});
  }
  {
    Tampering t;
    t.list = [&](std::vector<ListedEntry>& entries) {
      set_checksum(entries, "release.index", foreign_index.checksum_text);
    };
    t.reply = [&](const std::string& name, FileReply& reply) {
      if (name == "release.index") reply.payload = foreign_index.payload;
    };
    cases.push_back({"an index signed by another key", &v1_, &v2_, t});
  }
  {
    Tampering t;
    t.list = [&](std::vector<ListedEntry>& entries) {
      set_checksum(entries, "readme.txt", "12345");
    };
    cases.push_back({"a valid index with a changed checksum text", &v1_, &v2_, t});
  }
  {
    Tampering t;
    t.reply = [](const std::string& name, FileReply& reply) {
      if (name == "release.index") reply.payload[reply.payload.find("live") + 1] = 'o';
    };
    cases.push_back({"a byte of the index changed", &v1_, &v2_, t});
  }
  {
    Tampering t;
    t.list = [](std::vector<ListedEntry>& entries) { entries.clear(); };
    cases.push_back({"an empty list", &v1_, &v2_, t});
  }

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshFolder();
    Install(*c.installed);
    const Snapshot before = FolderNow();
    const auto window = Check(*c.served, c.tampering);
    ASSERT_GE(window.log.size(), 2u);
    EXPECT_EQ(window.log[window.log.size() - 2], kNotSigned);
    EXPECT_EQ(CountOf(window.log, kNotSigned), 1u);
    EXPECT_EQ(CountOf(window.log, "Update complete."), 0u);
    EXPECT_FALSE(ByeSent());
    EXPECT_EQ(FolderNow(), before);
    EXPECT_EQ(Requests("bin\\launcher.exe") + Requests("data\\game.bin"), 0u);
  }
}

// The studio's own rollback re-signs the older files with a higher sequence: it goes through.
TEST_F(SignedReleaseTest, TheStudiosRollbackGoesThrough) {
  Install(v2_);
  const Release rollback = MakeRelease(key_, 4,
                                       {{"readme.txt", "Welcome to version 1"},
                                        {"data\\game.bin", Content('a', 9000)},
                                        {"data\\map.dat", "the map of version 1"}});
  const auto window = Check(rollback);
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  Snapshot expected = rollback.Installed();
  expected["data/new.dat"] = "new in version 2";  // a file no longer listed stays
  EXPECT_EQ(FolderNow(), expected);
}

// A key moved on: the index signed by the new key, endorsed by the old one, which the updater
// holds. And a damaged local index sets no floor: the release is fetched again and accepted.
TEST_F(SignedReleaseTest, AnEndorsedKeyAndADamagedLocalIndex) {
  const SigningKey successor;
  const Release moved = MakeRelease(
      successor, 7,
      {{"readme.txt", "Welcome to version 7"}, {"data\\game.bin", Content('g', 9000)}}, {&key_});
  Install(v2_);
  auto window = Check(moved);
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  EXPECT_EQ(*folder_->Read("readme.txt"), "Welcome to version 7");

  std::string damaged = v3_.index;
  damaged[damaged.find("channel live") + 9] = 'o';
  folder_->Write("release.index", damaged);
  window = Check(v1_);  // sequence 1, below the damaged index's 3
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  EXPECT_EQ(*folder_->Read("release.index"), v1_.index);
}

// The index is stored like any file: one that cannot be replaced (read-only) is that file's
// "Unable to save file.", and the files it vouches for still go in.
TEST_F(SignedReleaseTest, AnIndexThatCannotBeSavedStillVouchesForTheFiles) {
  Install(v1_);
  const auto index_path = folder_->Path() / "release.index";
  std::filesystem::permissions(index_path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
  const auto window = Check(v2_);
  std::filesystem::permissions(index_path, std::filesystem::perms::owner_all);
  EXPECT_EQ(window.log[1], "Unable to save file.");
  EXPECT_EQ(CountOf(window.log, "Unable to save file."), 1u);
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  Snapshot expected = v2_.Installed();
  expected["release.index"] = v1_.index;
  EXPECT_EQ(FolderNow(), expected);
}

// A built-in text that is no key refuses every update.
TEST_F(SignedReleaseTest, ABuiltInTextThatIsNoKeyRefusesEverything) {
  Install(v1_);
  const Snapshot before = FolderNow();
  settings_.release_key = key_.PublicText().substr(1);
  const auto window = Check(v2_);
  EXPECT_EQ(window.log, (std::vector<std::string>{kNotSigned, "Checking end."}));
  EXPECT_EQ(FolderNow(), before);
}

}  // namespace
}  // namespace updater
