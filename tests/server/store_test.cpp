// The store's layout as other tools read it, its channels, turning a channel back, the status
// listing, and prunes that keep what a channel points at or a server serves, past channel links
// that name no release and never past one that cannot be read.
#include "server/store/store.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "server/publish/publish.h"
#include "server/serve/metrics.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"
#include "server/store/channels.h"
#include "server/store/prune.h"
#include "server/store/release_files.h"
#include "server/store/release_id.h"
#include "server/store/release_label.h"
#include "server/store/store_status.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::ExpectThrowsSaying;
using test::PayloadOf;
using test::PublishFiles;
using test::TempFolder;

// Three releases of one file, oldest first; the last is current.
std::vector<std::string> PublishThreeReleases(const fs::path& store) {
  std::vector<std::string> ids;
  for (const char* content : {"1", "2", "3"}) {
    ids.push_back(PublishFiles(store, {{"a.txt", content}}));
  }
  return ids;
}

// The live channel is `current`, as servers and scripts that know no channels read it; other
// channels are links of their own, to the same releases and objects.
TEST(StoreTest, LiveIsCurrentAndOtherChannelsAreLinksBeside) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string live = PublishFiles(folder.Path(), {{"a.txt", "one"}});
  const std::string beta =
      PublishFiles(folder.Path(), {{"a.txt", "one"}, {"b.txt", "two"}}, "beta");
  EXPECT_EQ(fs::read_symlink(folder.Path() / "current"), fs::path("releases") / live);
  EXPECT_EQ(fs::read_symlink(folder.Path() / "channels" / "beta"), fs::path("../releases") / beta);
  EXPECT_EQ(fs::canonical(folder.Path() / "channels" / "beta"), fs::canonical(store.Release(beta)));
  EXPECT_EQ(store.Current(), live);
  EXPECT_EQ(store.Current("beta"), beta);
  EXPECT_FALSE(store.Current("qa"));
  EXPECT_EQ(ReadChannelLinks(store).releases,
            (std::map<std::string, std::string>{{"beta", beta}, {"live", live}}));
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
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); },
                     "has no release to go back to from " + first +
                         ": it was rolled back from each it served before (" + second + ")");
  ExpectThrowsSaying([&] { Rollback(store, "beta"); },
                     "has no release to go back to from " + testers_only + ": it served none");
  ExpectThrowsSaying([&] { Rollback(store, "qa"); }, "channel qa points at no release");

  // Promoting the testers' build to live is pointing live at it.
  EXPECT_EQ(PointChannel(store, kLiveChannel, testers_only).to, testers_only);
  EXPECT_EQ(store.Current(), testers_only);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, first);
}

// A week's bad build is rolled back; the next week's is bad too: players go back to what they had
// before it, never to the build rolled back the week before, which has the later id.
TEST(ChannelsTest, RollbackGoesToWhatPlayersHadNeverToABuildRolledBackFrom) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string week1 = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string week2 = PublishFiles(folder.Path(), {{"a.txt", "2"}});
  const ChannelChange first = Rollback(store, kLiveChannel);
  EXPECT_EQ(first.from, week2);
  EXPECT_EQ(first.to, week1);
  EXPECT_TRUE(first.passed_over.empty());
  const std::string week3 = PublishFiles(folder.Path(), {{"a.txt", "3"}});

  const ChannelChange second = Rollback(store, kLiveChannel);
  EXPECT_EQ(second.from, week3);
  EXPECT_EQ(second.to, week1);
  EXPECT_EQ(store.Current(), week1);
  const ChannelHistory history = store.History(kLiveChannel);
  EXPECT_TRUE(history.RolledBackFrom(week2));
  EXPECT_TRUE(history.RolledBackFrom(week3));
  EXPECT_FALSE(history.RolledBackFrom(week1));
  EXPECT_EQ(history.entries,
            (std::vector<HistoryEntry>{
                {week1, {}}, {week2, {}}, {week1, week2}, {week3, {}}, {week1, week3}}));

  // Nothing is left to go back to; naming a build rolled back from is refused unless the studio
  // says so.
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); },
                     "rolled back from each it served before (" + week3 + ", " + week2 + ")");
  for (const auto& bad : {week2, week3}) {
    SCOPED_TRACE(bad);
    ExpectThrowsSaying(
        [&] { Rollback(store, kLiveChannel, {.to = bad}); },
        "was rolled back from release " + bad + " before; --even-if-rolled-back returns to it");
  }
  EXPECT_EQ(store.Current(), week1);
  EXPECT_EQ(Rollback(store, kLiveChannel, {.even_if_rolled_back = true}).to, week3);
  EXPECT_EQ(Rollback(store, kLiveChannel, {.to = week2, .even_if_rolled_back = true}).to, week2);
  EXPECT_EQ(store.Current(), week2);
}

TEST(ChannelsTest, RollbackToRefusesWhatTheChannelNeverServedOrServesNow) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string first = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string testers_only = PublishFiles(folder.Path(), {{"a.txt", "2"}}, "beta");
  const std::string second = PublishFiles(folder.Path(), {{"a.txt", "3"}});
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel, {.to = testers_only}); },
                     "channel live never served release " + testers_only +
                         "; --any-release points it there all the same");
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel, {.to = second}); },
                     "channel live points at " + second + " already");
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel, {.to = "no-such-release"}); },
                     "never served release no-such-release");
  EXPECT_EQ(store.Current(), second);

  const ChannelChange to_first = Rollback(store, kLiveChannel, {.to = first});
  EXPECT_EQ(to_first.from, second);
  EXPECT_EQ(to_first.to, first);
  EXPECT_TRUE(store.History(kLiveChannel).RolledBackFrom(second));
  EXPECT_EQ(Rollback(store, kLiveChannel, {.to = testers_only, .any_release = true}).to,
            testers_only);
  EXPECT_EQ(store.Current(), testers_only);
  EXPECT_TRUE(store.History(kLiveChannel).RolledBackFrom(first));
}

// A log written before marks existed (ids alone) reads as a history without marks, and takes the
// new lines after its own.
TEST(ChannelsTest, AHistoryOfIdsAloneStillReadsAndRollsBack) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::vector<std::string> ids = PublishThreeReleases(folder.Path());
  const std::string beta = PublishFiles(folder.Path(), {{"a.txt", "4"}}, "beta");
  // Live served 1, 3, 2, 3 (a hand-made rollback and a re-point, as an older program logged them).
  std::ofstream(store.HistoryFile(kLiveChannel), std::ios::trunc) << ids[0] << "\n"
                                                                  << ids[2] << "\n"
                                                                  << ids[1] << "\n"
                                                                  << ids[2] << "\n";
  const ChannelChange back = Rollback(store, kLiveChannel);
  EXPECT_EQ(back.from, ids[2]);
  EXPECT_EQ(back.to, ids[1]);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[0]);
  std::ifstream in(store.HistoryFile(kLiveChannel));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, ids[0] + "\n" + ids[2] + "\n" + ids[1] + "\n" + ids[2] + "\n" + ids[1] +
                      " rolled back from " + ids[2] + "\n" + ids[0] + " rolled back from " +
                      ids[1] + "\n");
  EXPECT_EQ(store.Current("beta"), beta);
}

// Prune keeps what each channel's next rollback returns to, however few releases it is told to
// keep, and says so; a rollback whose release is gone says that instead of going further back.
TEST(PruneTest, KeepsWhatTheNextRollbackReturnsTo) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string week1 = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string week2 = PublishFiles(folder.Path(), {{"a.txt", "2"}});
  Rollback(store, kLiveChannel);
  const std::string week3 = PublishFiles(folder.Path(), {{"a.txt", "3"}});
  const std::string beta1 = PublishFiles(folder.Path(), {{"a.txt", "4"}}, "beta");
  const std::string beta2 = PublishFiles(folder.Path(), {{"a.txt", "5"}}, "beta");

  const PruneSummary summary = Prune(store, 1);
  EXPECT_EQ(summary.removed, std::vector<std::string>{week2});
  EXPECT_EQ(summary.kept_for_rollback, (std::map<std::string, std::vector<std::string>>{
                                           {week1, {"live"}}, {beta1, {"beta"}}}));
  EXPECT_TRUE(summary.warnings.empty());
  EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{week1, week3, beta1, beta2}));
  EXPECT_EQ(Rollback(store, kLiveChannel).to, week1);
  EXPECT_EQ(Rollback(store, "beta").to, beta1);

  // A release removed by hand: prune tells that live's rollback has lost its release, and the
  // rollback refuses rather than going to an older one.
  const std::string week4 = PublishFiles(folder.Path(), {{"a.txt", "6"}});
  const std::string week5 = PublishFiles(folder.Path(), {{"a.txt", "7"}});
  fs::remove_all(store.Release(week4));
  const PruneSummary told = Prune(store, 1);
  EXPECT_EQ(told.warnings, std::vector<std::string>{"channel live: its rollback would go back to "
                                                    "release " +
                                                    week4 + ", which the store no longer holds"});
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); },
                     "served release " + week4 + " before " + week5 +
                         ", but the store no longer holds it; --to ID names another");
  EXPECT_EQ(store.Current(), week5);
}

TEST(ChannelsTest, AStoreFromBeforeChannelLogsRollsBackToTheNextOlderRelease) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::vector<std::string> ids = PublishThreeReleases(folder.Path());
  fs::remove_all(folder.Path() / "channels");
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[1]);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[0]);
  // The history made for it holds what it can have served, and the marks since.
  EXPECT_EQ(store.History(kLiveChannel).entries,
            (std::vector<HistoryEntry>{
                {ids[0], {}}, {ids[1], {}}, {ids[2], {}}, {ids[1], ids[2]}, {ids[0], ids[1]}}));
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
  const auto served = ServedRelease::LoadCurrent(store);

  const StoreOverview status = StoreStatus(store);
  EXPECT_TRUE(status.warnings.empty());
  const auto& releases = status.releases;
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].id, first);
  EXPECT_EQ(releases[0].files, 2u);
  EXPECT_EQ(releases[0].bytes, 5u);
  EXPECT_EQ(releases[0].channels, std::vector<std::string>{"live"});
  EXPECT_TRUE(releases[0].in_use);
  EXPECT_EQ(releases[1].channels, std::vector<std::string>{"beta"});
  EXPECT_FALSE(releases[1].in_use);
  EXPECT_EQ(releases[0].published_at, ReleaseTime(first));

  const std::string text = StatusText(status);
  EXPECT_NE(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find("in use"), std::string::npos) << text;
  const std::string json = StatusJson(status);
  EXPECT_NE(json.find("{\"id\":\"" + first + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"files\":2,\"bytes\":5,\"channels\":[\"live\"],\"in_use\":true"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"channels\":[\"beta\"],\"in_use\":false,\"problem\":null}],"),
            std::string::npos)
      << json;
}

// Each channel's history with its marks and where its rollback goes, in text and JSON.
TEST(StatusTest, ShowsEachChannelsHistoryWithItsMarks) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string week1 = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string week2 = PublishFiles(folder.Path(), {{"a.txt", "2"}});
  Rollback(store, kLiveChannel);
  const std::string week3 = PublishFiles(folder.Path(), {{"a.txt", "3"}});
  const std::string beta = PublishFiles(folder.Path(), {{"a.txt", "4"}}, "beta");

  const StoreOverview status = StoreStatus(store);
  ASSERT_EQ(status.channels.size(), 2u);
  EXPECT_EQ(status.channels[0].name, "beta");
  EXPECT_FALSE(status.channels[0].rollback.release);
  EXPECT_EQ(status.channels[1].name, "live");
  EXPECT_EQ(status.channels[1].release, week3);
  EXPECT_EQ(status.channels[1].rollback.release, week1);

  const std::string text = StatusText(status);
  std::string history = "history of live, oldest first:\n";
  for (const std::string& line : {week1, week2 + "  rolled back", week1 + "  back from " + week2,
                                  week3 + "  now; rollback goes to " + week1}) {
    history += "  " + line + "\n";
  }
  EXPECT_NE(text.find(history), std::string::npos) << text;
  EXPECT_NE(text.find("history of beta, oldest first:\n  " + beta +
                      "  now; rollback has nowhere to go\n"),
            std::string::npos)
      << text;
  const std::string json = StatusJson(status);
  EXPECT_NE(json.find("{\"name\":\"live\",\"release\":\"" + week3 + "\",\"rollback_to\":\"" +
                      week1 + "\",\"problem\":null,\"history\":[{\"release\":\"" + week1 +
                      "\",\"rolled_back\":false,\"by_rollback_from\":null},{\"release\":\"" +
                      week2 + "\",\"rolled_back\":true,\"by_rollback_from\":null},{\"release\":\"" +
                      week1 + "\",\"rolled_back\":false,\"by_rollback_from\":\"" + week2 + "\"}"),
            std::string::npos)
      << json;

  // A long history shows its newest entries; JSON keeps them all.
  for (int i = 0; i < 12; ++i) PublishFiles(folder.Path(), {{"a.txt", std::to_string(10 + i)}});
  const StoreOverview longer = StoreStatus(store);
  const std::string long_text = StatusText(longer);
  EXPECT_NE(long_text.find("history of live, oldest first:\n  (6 earlier: status --json lists "
                           "them)\n"),
            std::string::npos)
      << long_text;
  EXPECT_EQ(longer.channels[1].history.entries.size(), 16u);
}

// The label given at publish: kept with the release, listed by status, held by the server; a
// label file that no publish would write keeps a server from taking the release.
TEST(StatusTest, ShowsEachReleasesLabel) {
  TempFolder folder, source;
  const Store store(folder.Path());
  source.Write("a.txt", "1");
  PublishOptions options;
  options.store = folder.Path();
  options.source = source.Path();
  options.threads = 1;
  options.label = "1.7.3 \"rc\" (build 4512)";
  const std::string labelled = Publish(options).release;
  const std::string plain = PublishFiles(folder.Path(), {{"a.txt", "2"}}, "beta");

  const StoreOverview status = StoreStatus(store);
  ASSERT_EQ(status.releases.size(), 2u);
  EXPECT_EQ(status.releases[0].label, options.label);
  EXPECT_EQ(status.releases[1].label, "");
  const std::string text = StatusText(status);
  EXPECT_NE(text.find("live        -       1.7.3 \"rc\" (build 4512)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("-       -\n"), std::string::npos) << text;
  const std::string json = StatusJson(status);
  EXPECT_NE(json.find("\"label\":\"1.7.3 \\\"rc\\\" (build 4512)\",\"files\":1"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"label\":null"), std::string::npos) << json;
  EXPECT_EQ(ServedRelease::LoadCurrent(store)->Label(), options.label);
  // The metric names the build by its label too, quoted as Prometheus' text format quotes.
  const std::string page = MetricsText(ServeStats{}, *ServedRelease::LoadCurrent(store));
  EXPECT_NE(page.find("\nupdate_server_release_info{release=\"" + labelled +
                      "\",label=\"1.7.3 \\\"rc\\\" (build 4512)\"} 1\n"),
            std::string::npos)
      << page;
  EXPECT_NE(MetricsText(ServeStats{}, *ServedRelease::LoadCurrent(store, "beta"))
                .find("\nupdate_server_release_info{release=\"" + plain + "\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(ServedRelease::LoadCurrent(store, "beta")->Label(), "");

  // A label written by hand with a line break in it.
  fs::remove(store.Release(labelled) / "label");
  std::ofstream(store.Release(labelled) / "label") << "1.7\ninjected 1\n";
  const StoreOverview damaged = StoreStatus(store);
  EXPECT_NE(damaged.releases[0].problem.find("label is no label a publish writes"),
            std::string::npos)
      << damaged.releases[0].problem;
  ExpectThrowsSaying([&] { ServedRelease::LoadCurrent(store); },
                     "release " + labelled + ": label is no label a publish writes");
}

TEST(StatusTest, ALabelIsShortPrintableAsciiOnOneLine) {
  const struct {
    std::string label;
    std::string problem;  // empty: a label
  } cases[] = {
      {"1.7.3 (build 4512)", ""},
      {std::string(kLongestLabel, 'x'), ""},
      {"", "empty"},
      {std::string(kLongestLabel + 1, 'x'), "101 characters, more than 100"},
      {"1.7\n2", "no printable ASCII"},
      {"1.7\r", "no printable ASCII"},
      {"\x1b[31mred", "no printable ASCII"},
      {"caf\xc3\xa9", "no printable ASCII"},
      {"tab\there", "no printable ASCII"},
  };
  for (const auto& [label, problem] : cases) {
    SCOPED_TRACE(label);
    const std::string said = LabelProblem(label);
    if (problem.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(problem), std::string::npos) << said;
      TempFolder release;
      ExpectThrowsSaying([&] { WriteReleaseLabel(release.Path(), label); }, problem);
      EXPECT_FALSE(fs::exists(release.Path() / "label"));
    }
  }
}

// Disk use counts each object once, however many releases link it, and a payload that is a copy
// rather than a link once more.
TEST(StatusTest, CountsTheDiskEachPayloadTakesOnce) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string first = PublishFiles(folder.Path(), {{"a.txt", "12345"}, {"b.txt", "678"}});
  PublishFiles(folder.Path(), {{"a.txt", "12345"}, {"b.txt", "678"}, {"c.txt", "9"}}, "beta");
  PublishFiles(folder.Path(), {{"a.txt", "12345"}});
  const DiskUse linked = StoreStatus(store).disk;
  EXPECT_EQ(linked.object_files, 6u);  // three payloads, each with its "not worth packing" mark
  EXPECT_EQ(linked.object_bytes, 9u);
  EXPECT_EQ(linked.copied_payloads, 0u);

  // As a copy that does not keep hard links leaves a payload: its bytes count apart.
  const fs::path payload = PayloadOf(store, first, 0);
  fs::copy_file(payload, folder.Path() / "copy");
  fs::rename(folder.Path() / "copy", payload);
  const StoreOverview status = StoreStatus(store);
  EXPECT_EQ(status.disk.object_files, 6u);
  EXPECT_EQ(status.disk.object_bytes, 9u);
  EXPECT_EQ(status.disk.copied_payloads, 1u);
  EXPECT_EQ(status.disk.copied_payload_bytes, 5u);
  EXPECT_NE(
      StatusText(status).find("disk: 9 bytes in 6 files of objects/ (each once, however many "
                              "releases link it); 5 bytes more in 1 payloads that are copies"),
      std::string::npos)
      << StatusText(status);
  EXPECT_NE(StatusJson(status).find("\"disk\":{\"object_files\":6,\"object_bytes\":9,"
                                    "\"copied_payloads\":1,\"copied_payload_bytes\":5}}"),
            std::string::npos)
      << StatusJson(status);
}

// Where a table line's fields start and end: the id, the time (which holds one space), the two
// numbers, the channels (which hold none) and the server's column.
struct Columns {
  std::size_t published = 0, files_end = 0, bytes_end = 0, channels = 0, server = 0;
};

Columns RowColumns(const std::string& line) {
  Columns at;
  at.published = line.find_first_not_of(' ', line.find(' '));
  const std::size_t files =
      line.find_first_not_of(' ', line.find(' ', line.find(' ', at.published) + 1));
  at.files_end = line.find(' ', files);
  at.bytes_end = line.find(' ', line.find_first_not_of(' ', at.files_end));
  at.channels = line.find_first_not_of(' ', at.bytes_end);
  at.server = line.find_first_not_of(' ', line.find(' ', at.channels));
  return at;
}

ReleaseStatus Listed(std::string id, std::vector<std::string> channels, bool in_use = false,
                     std::string label = {}) {
  ReleaseStatus release;
  release.label = std::move(label);
  release.id = std::move(id);
  release.published_at = ReleaseTime(release.id);
  release.files = 4;
  release.bytes = 15752;
  release.channels = std::move(channels);
  release.in_use = in_use;
  return release;
}

TEST(StatusTest, EachHeaderStandsOverItsColumn) {
  const std::string first = "000001-20261216T055657Z", second = "000002-20261216T055659Z";
  const struct {
    const char* what;
    std::vector<ReleaseStatus> releases;
  } cases[] = {
      {"one channel each", {Listed(first, {"live"}, true), Listed(second, {"beta"})}},
      {"two channels on one release", {Listed(first, {}), Listed(second, {"beta", "live"})}},
      {"two long channel names",
       {Listed(first, {"release-candidate", "live"}), Listed(second, {})}},
      {"an id longer than publish makes",
       {Listed("hand-made-release-of-the-winter-patch", {"qa"})}},
      {"labels", {Listed(first, {"live"}, true, "1.7 (build 12)"), Listed(second, {"beta"})}},
      {"a label on a release no server holds",
       {Listed(first, {"live"}), Listed(second, {"beta"}, false, "x")}},
  };
  for (const auto& [what, releases] : cases) {
    SCOPED_TRACE(what);
    const std::string text = StatusText({.releases = releases});
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), releases.size() + 2) << text;  // the header, and the disk's line
    lines.pop_back();
    const std::string& header = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const Columns at = RowColumns(lines[i]);
      EXPECT_EQ(header.find("published"), at.published) << text;
      EXPECT_EQ(header.find("files") + 5, at.files_end) << text;
      EXPECT_EQ(header.find("bytes") + 5, at.bytes_end) << text;
      EXPECT_EQ(header.find("channels"), at.channels) << text;
      EXPECT_EQ(header.find("server"), at.server) << text;
      if (header.find("label") != std::string::npos) {
        EXPECT_EQ(header.find("label"), lines[i].find_first_not_of(' ', at.server + 6)) << text;
      }
    }
  }
  // A store without labels prints its table as it always did, the one the README shows.
  EXPECT_EQ(StatusText({.releases = {Listed(first, {"live"}, true), Listed(second, {"beta"})},
                        .disk = {.object_files = 5, .object_bytes = 15769}}),
            "release                  published              files          bytes  channels    "
            "server\n"
            "000001-20261216T055657Z  2026-12-16 05:56:57Z       4          15752  live        "
            "in use\n"
            "000002-20261216T055659Z  2026-12-16 05:56:59Z       4          15752  beta        "
            "-\n"
            "disk: 15769 bytes in 5 files of objects/ (each once, however many releases link "
            "it)\n");
}

// A channel link that names no release the store holds is skipped with a warning that names it:
// status lists the rest, prune removes what it would anyway and keeps what good links point at.
TEST(StatusTest, AndPruneSkipALinkThatNamesNoReleaseOfTheStore) {
  const struct {
    const char* what;
    std::string link;  // below the store
    std::function<void(const fs::path&)> make;
    std::string says;
  } cases[] = {
      {"a broken link", "channels/beta",
       [](const fs::path& link) {
         fs::create_symlink("../releases/000099-20270101T000000Z", link);
       },
       "leads to release 000099-20270101T000000Z, which the store does not hold"},
      {"a link out of the store", "channels/beta",
       [](const fs::path& link) { fs::create_symlink("/etc", link); }, "leads to \"/etc\""},
      {"a link into another store", "channels/beta",
       [](const fs::path& link) {
         fs::create_symlink("../../other/releases/000001-20270101T000000Z", link);
       },
       "leads to \"../../other/releases/000001-20270101T000000Z\", not to a release in"},
      {"a plain file", "channels/beta",
       [](const fs::path& link) { std::ofstream(link) << "../releases/x\n"; },
       "is no symbolic link"},
      {"a folder", "channels/beta", [](const fs::path& link) { fs::create_directory(link); },
       "is no symbolic link"},
      {"a broken live link", "current",
       [](const fs::path& link) { fs::create_symlink("releases/000099-20270101T000000Z", link); },
       "leads to release 000099-20270101T000000Z"},
  };
  for (const auto& [what, name, make, says] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    const Store store(folder.Path());
    const std::vector<std::string> ids = PublishThreeReleases(folder.Path());
    store.MakeCurrent(ids[0], "qa");
    // Live went back to the first release and on to the third again: its rollback returns to the
    // first, so the second is what prune removes.
    store.MakeCurrent(ids[0]);
    store.MakeCurrent(ids[2]);
    const fs::path link = folder.Path() / name;
    fs::remove(link);
    make(link);
    const std::string channel = name == "current" ? "live" : link.filename().string();
    const std::string warning = "channel " + channel + ": " + link.string();

    const StoreOverview status = StoreStatus(store);
    ASSERT_EQ(status.warnings.size(), 1u);
    EXPECT_NE(status.warnings[0].find(warning), std::string::npos) << status.warnings[0];
    EXPECT_NE(status.warnings[0].find(says), std::string::npos) << status.warnings[0];
    ASSERT_EQ(status.releases.size(), 3u);
    EXPECT_EQ(status.releases[0].channels, std::vector<std::string>{"qa"});

    const PruneSummary pruned = Prune(store, 1);
    EXPECT_EQ(pruned.warnings, status.warnings);
    EXPECT_EQ(pruned.removed, std::vector<std::string>{ids[1]});
    EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{ids[0], ids[2]}));

    // A publish that prunes tells of it too (unless it mends the link, as one to live does).
    if (name == "current") continue;
    TempFolder source;
    source.Write("a.txt", "4");
    PublishOptions options;
    options.store = folder.Path();
    options.source = source.Path();
    options.threads = 1;
    options.keep = 1;
    const PublishSummary published = Publish(options);
    EXPECT_NE(std::find(published.warnings.begin(), published.warnings.end(), status.warnings[0]),
              published.warnings.end());
    // The third stays as what live's rollback now returns to.
    EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{ids[0], ids[2], published.release}));
  }
}

// What `run` returns when run by a user whom permissions bind (not root): in a child process that
// owns the store, so that this process keeps its own rights.
std::string AsAnotherUser(const fs::path& store, const std::function<std::string()>& run) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string said;
    try {
      if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        bool owned = ::lchown(store.c_str(), kNobody, kNobody) == 0;
        for (const auto& entry : fs::recursive_directory_iterator(store)) {
          owned = owned && ::lchown(entry.path().c_str(), kNobody, kNobody) == 0;
        }
        if (!owned || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
            ::setuid(kNobody) != 0) {
          throw std::runtime_error("cannot become another user");
        }
      }
      said = run();
    } catch (const std::exception& error) {
      said = std::string("threw: ") + error.what();
    }
    [[maybe_unused]] const auto written = ::write(ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char block[4096];
  for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) {
    said.append(block, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A link that cannot be read might point at any release: prune stops and removes nothing, while
// status, which removes nothing anyway, warns and lists.
TEST(PruneTest, StopsWithNothingRemovedWhenAChannelCannotBeRead) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;  // given the channels' folder
    std::string says;
  } cases[] = {
      {"a folder that may not be listed",
       [](const fs::path& channels) { fs::permissions(channels, fs::perms::none); },
       "cannot read the channels in"},
      {"a link in a folder that may not be searched",
       [](const fs::path& channels) { fs::permissions(channels, fs::perms::owner_read); },
       "channel beta: cannot read the link"},
      {"a loop of links for a folder",
       [](const fs::path& channels) {
         fs::remove_all(channels);
         fs::create_symlink("channels", channels);
       },
       "cannot read the channels in"},
      {"a plain file for a folder",
       [](const fs::path& channels) {
         fs::remove_all(channels);
         std::ofstream(channels) << "beta\n";
       },
       "cannot read the channels in"},
  };
  for (const auto& [what, make, says] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    const Store store(folder.Path());
    const std::vector<std::string> ids = PublishThreeReleases(folder.Path());
    store.MakeCurrent(ids[0], "beta");
    const fs::path channels = folder.Path() / "channels";
    make(channels);

    const std::string pruned = AsAnotherUser(folder.Path(), [&] {
      try {
        return "removed " + std::to_string(Prune(store, 1).removed.size());
      } catch (const StoreError& error) {
        return std::string("refused: ") + error.what();
      }
    });
    EXPECT_TRUE(pruned.starts_with("refused: ")) << pruned;
    EXPECT_NE(pruned.find(says), std::string::npos) << pruned;
    EXPECT_NE(pruned.find("nothing pruned"), std::string::npos) << pruned;
    EXPECT_EQ(store.ReleaseIds(), ids);

    const std::string listed = AsAnotherUser(folder.Path(), [&] {
      const StoreOverview status = StoreStatus(store);
      std::string said = std::to_string(status.releases.size()) + " releases";
      for (const auto& warning : status.warnings) said += "; " + warning;
      return said;
    });
    EXPECT_TRUE(listed.starts_with("3 releases; ")) << listed;
    EXPECT_NE(listed.find(says), std::string::npos) << listed;

    std::error_code ignored;  // so that the folder can be removed by a user bound by permissions
    fs::permissions(channels, fs::perms::owner_all, ignored);
  }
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
