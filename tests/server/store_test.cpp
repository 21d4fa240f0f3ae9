// The store's layout as other tools read it, its channels, turning a channel back, the status
// listing, and prunes that keep what a channel points at or a server serves.
#include "server/store.h"

#include <gtest/gtest.h>

#include "server/channels.h"
#include "server/prune.h"
#include "server/served_release.h"
#include "server/store_status.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::ExpectThrowsSaying;
using test::PayloadOf;
using test::PublishFiles;
using test::TempFolder;

// The live channel is `current`, as servers and scripts that know no channels read it; other
// channels are links of their own, to the same releases and objects.
TEST(StoreTest, LiveIsCurrentAndOtherChannelsAreLinksBeside) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string live = PublishFiles(folder.Path(), {{"a.txt", "one"}});
  const std::string beta =
      PublishFiles(folder.Path(), {{"a.txt", "one"}, {"b.txt", "two"}}, "beta");
  // `read_symlink` gives the link's own text. It is relative and resolves from the folder the link
  // is in, which is why beta, one folder deeper, needs `../`.
  EXPECT_EQ(fs::read_symlink(folder.Path() / "current"), fs::path("releases") / live);
  EXPECT_EQ(fs::read_symlink(folder.Path() / "channels" / "beta"), fs::path("../releases") / beta);
  EXPECT_EQ(fs::canonical(folder.Path() / "channels" / "beta"), fs::canonical(store.Release(beta)));
  EXPECT_EQ(store.Current(), live);
  EXPECT_EQ(store.Current("beta"), beta);
  // Asking for a channel that does not exist gives an empty result, unlike a malformed channel
  // name, which throws.
  EXPECT_FALSE(store.Current("qa"));
  // Live is listed with the others although its link is not in the `channels` folder.
  EXPECT_EQ(store.Channels(), (std::map<std::string, std::string>{{"beta", beta}, {"live", live}}));
  // One copy of each object: a.txt's payload is one file in both releases.
  EXPECT_TRUE(fs::equivalent(PayloadOf(store, live, 0), PayloadOf(store, beta, 0)));
}

TEST(StoreTest, ALinkThatNamesNoReleaseOfTheStoreIsRefusedSayingSo) {
  TempFolder folder;
  const Store store(folder.Path());
  PublishFiles(folder.Path(), {{"a.txt", "one"}});
  // The targets are wrong in different ways: an absolute path, a path that starts with `releases/`
  // but climbs out again, the releases folder with no id, and a folder of another name. Checking
  // just the prefix would let the second one through.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"/etc", "leads to \"/etc\""},
      {"releases/../../outside", "leads to \"releases/../../outside\""},
      {"releases/", "leads to"},
      {"elsewhere/000001", "not to a release in"},
  };
  for (const auto& [target, says] : links) {
    SCOPED_TRACE(target);
    // Removes the link and not what it leads to; without this, `create_symlink` would fail on the
    // existing name.
    fs::remove(folder.Path() / "current");
    fs::create_symlink(target, folder.Path() / "current");
    ExpectThrowsSaying([&] { store.Current(); }, says);
  }
  // Used as a path, this name would climb out of the `channels` folder, so it has to be refused as
  // a name.
  ExpectThrowsSaying([&] { store.Current("../live"); }, "is no channel name");
  // No release "x" exists either, yet the complaint is about the channel name.
  ExpectThrowsSaying([&] { store.MakeCurrent("x", "a b"); }, "is no channel name");
}

// By age the releases are first, testers_only, second, but live has served just the first and the
// last. Its rollback must therefore step over the one in the middle.
TEST(ChannelsTest, RollbackReturnsToWhatTheChannelServedBeforeNeverToAnotherChannelsBuild) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string first = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string testers_only = PublishFiles(folder.Path(), {{"a.txt", "2"}}, "beta");
  const std::string second = PublishFiles(folder.Path(), {{"a.txt", "3"}});

  const ChannelChange back = Rollback(store, kLiveChannel);
  EXPECT_EQ(back.from, second);
  EXPECT_EQ(back.to, first);
  EXPECT_EQ(store.Current(), first);
  EXPECT_EQ(store.Current("beta"), testers_only);
  // Live is now at the oldest release it served, so a second rollback has nowhere to go and must
  // not swing forward to `second`.
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); }, "no release older than " + first);
  // `first` is older and still in the store, but beta never pointed at it, so it is no candidate.
  ExpectThrowsSaying([&] { Rollback(store, "beta"); }, "no release older than " + testers_only);
  ExpectThrowsSaying([&] { Rollback(store, "qa"); }, "channel qa points at no release");

  // Promoting the testers' build to live is pointing live at it.
  EXPECT_EQ(PointChannel(store, kLiveChannel, testers_only).to, testers_only);
  EXPECT_EQ(store.Current(), testers_only);
  // From testers_only the way back is `first`: `second` was served by live too, but it is newer.
  EXPECT_EQ(Rollback(store, kLiveChannel).to, first);
}

TEST(ChannelsTest, AStoreFromBeforeChannelLogsRollsBackToTheNextOlderRelease) {
  TempFolder folder;
  const Store store(folder.Path());
  std::vector<std::string> ids;
  for (const char* content : {"1", "2", "3"}) {
    ids.push_back(PublishFiles(folder.Path(), {{"a.txt", content}}));
  }
  // Takes away what the store recorded about its channels; `current` lies outside this folder and
  // still points at the third release. With no record left, rollback goes by the order of the
  // releases: from the third to the second, then to the first.
  fs::remove_all(folder.Path() / "channels");
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[1]);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[0]);
}

TEST(ChannelsTest, AReleaseAServerWouldRefuseIsNeverMadeCurrent) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string damaged = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string good = PublishFiles(folder.Path(), {{"a.txt", "2"}});
  // The damaged release is the only older one, so rollback has to choose it and then find that it
  // cannot be served.
  fs::remove(PayloadOf(store, damaged, 0));
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); },
                     "release " + damaged + ": payloads/0 (a.txt, manifest line 2): No such file");
  ExpectThrowsSaying([&] { PointChannel(store, "beta", "no-such-release"); },
                     "release no-such-release: cannot open");
  // A refused change leaves the links as they were: live stays on the good release and no beta
  // link appears.
  EXPECT_EQ(store.Current(), good);
  EXPECT_FALSE(store.Current("beta"));
}

TEST(StatusTest, ListsEachReleaseWithItsChannelsAndWhetherAServerHoldsIt) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string first = PublishFiles(folder.Path(), {{"a.txt", "12345"}, {"b.txt", ""}});
  const std::string second = PublishFiles(folder.Path(), {{"a.txt", "1"}}, "beta");
  // Must stay alive until the status is taken: holding this release loaded is what makes `in_use`
  // true for the first release and not for the second.
  const auto served = ServedRelease::LoadCurrent(store);

  const auto releases = StoreStatus(store);
  // Stops the test when the count is wrong, as the lines below index both entries. The listing
  // runs from the oldest release to the newest.
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].id, first);
  EXPECT_EQ(releases[0].files, 2u);
  // The 5 bytes of `a.txt` and none from the empty `b.txt`, which still counts as a file.
  EXPECT_EQ(releases[0].bytes, 5u);
  EXPECT_EQ(releases[0].channels, std::vector<std::string>{"live"});
  EXPECT_TRUE(releases[0].in_use);
  EXPECT_EQ(releases[1].channels, std::vector<std::string>{"beta"});
  EXPECT_FALSE(releases[1].in_use);
  EXPECT_EQ(releases[0].published_at, ReleaseTime(first));

  const std::string text = StatusText(releases);
  EXPECT_NE(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find("in use"), std::string::npos) << text;
  const std::string json = StatusJson(releases);
  EXPECT_NE(json.find("{\"id\":\"" + first + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"files\":2,\"bytes\":5,\"channels\":[\"live\"],\"in_use\":true"),
            std::string::npos)
      << json;
  // Ends with the closing brackets, so this also checks that the newer release comes last and that
  // nothing follows the list.
  EXPECT_NE(json.find("\"channels\":[\"beta\"],\"in_use\":false,\"problem\":null}]}"),
            std::string::npos)
      << json;
}

TEST(PruneTest, KeepsAnOlderReleaseAChannelPointsAt) {
  TempFolder folder;
  const Store store(folder.Path());
  std::vector<std::string> ids;
  for (unsigned i = 0; i < 5; ++i) {
    ids.push_back(PublishFiles(folder.Path(), {{"a.txt", std::to_string(i)}}));
  }
  // Publishing left live on the fifth release, so both channels are moved to older ones by hand.
  store.MakeCurrent(ids[0]);  // rolled back
  store.MakeCurrent(ids[2], "beta");
  // Keeping 1 saves the newest, ids[4]. The channels save ids[0] and ids[2], which leaves ids[1]
  // and ids[3] to go.
  const PruneSummary summary = Prune(store, 1);
  EXPECT_EQ(summary.removed, (std::vector<std::string>{ids[1], ids[3]}));
  EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{ids[0], ids[2], ids[4]}));
  // Loading shows that the kept releases are still whole, payloads included, and not just listed.
  EXPECT_EQ(ServedRelease::LoadCurrent(store)->Id(), ids[0]);
  EXPECT_EQ(ServedRelease::LoadCurrent(store, "beta")->Id(), ids[2]);
}

TEST(PruneTest, RemovesWhatAKilledPublishLeftAndThePayloadsItPinned) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string kept = PublishFiles(folder.Path(), {{"a.txt", "kept"}});
  const std::string dropped = PublishFiles(folder.Path(), {{"a.txt", "only in a dead publish"}});
  // Publishing moved live to `dropped`; it has to point back at `kept` before the rename, or
  // `current` would lead nowhere.
  store.MakeCurrent(kept);
  // A publish killed after staging its release, and a prune killed halfway through a removal.
  fs::rename(store.Release(dropped), store.Releases() / ".new-4000000");
  fs::create_directories(store.Releases() / ".gone-000001-20000101T000000Z" / "payloads");
  fs::create_symlink("releases/x", folder.Path() / ".current.new-4000000");

  const PruneSummary summary = Prune(store, 1);
  EXPECT_EQ(summary.leftovers.size(), 2u);
  // The payload used just by the staged release goes once that folder is gone; the one `kept`
  // links to stays.
  EXPECT_EQ(summary.payloads_removed, 1u);
  EXPECT_EQ(store.ReleaseIds(), std::vector<std::string>{kept});
  std::vector<std::string> left;
  // Reads the folder directly, so a leftover with a dot name would show even if `ReleaseIds`
  // passed over it.
  for (const auto& entry : fs::directory_iterator(store.Releases())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kept});
  // `is_symlink` looks at the link itself. `exists` would follow it to its missing target and
  // report false even if the link were still there.
  EXPECT_FALSE(fs::is_symlink(folder.Path() / ".current.new-4000000"));
}

}  // namespace
}  // namespace updater::server
