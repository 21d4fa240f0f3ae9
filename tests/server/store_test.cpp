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
#include "server/serve/served_release.h"
#include "server/store/channels.h"
#include "server/store/prune.h"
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
  const std::vector<std::pair<std::string, std::string>> links = {
      {"/etc", "leads to \"/etc\""},
      {"releases/../../outside", "leads to \"releases/../../outside\""},
      {"releases/", "leads to"},
      {"elsewhere/000001", "not to a release in"},
  };
  for (const auto& [target, says] : links) {
    SCOPED_TRACE(target);
    fs::remove(folder.Path() / "current");
    fs::create_symlink(target, folder.Path() / "current");
    ExpectThrowsSaying([&] { store.Current(); }, says);
  }
  ExpectThrowsSaying([&] { store.Current("../live"); }, "is no channel name");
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
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); }, "no release older than " + first);
  ExpectThrowsSaying([&] { Rollback(store, "beta"); }, "no release older than " + testers_only);
  ExpectThrowsSaying([&] { Rollback(store, "qa"); }, "channel qa points at no release");

  // Promoting the testers' build to live is pointing live at it.
  EXPECT_EQ(PointChannel(store, kLiveChannel, testers_only).to, testers_only);
  EXPECT_EQ(store.Current(), testers_only);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, first);
}

TEST(ChannelsTest, AStoreFromBeforeChannelLogsRollsBackToTheNextOlderRelease) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::vector<std::string> ids = PublishThreeReleases(folder.Path());
  fs::remove_all(folder.Path() / "channels");
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[1]);
  EXPECT_EQ(Rollback(store, kLiveChannel).to, ids[0]);
}

TEST(ChannelsTest, AReleaseAServerWouldRefuseIsNeverMadeCurrent) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string damaged = PublishFiles(folder.Path(), {{"a.txt", "1"}});
  const std::string good = PublishFiles(folder.Path(), {{"a.txt", "2"}});
  fs::remove(PayloadOf(store, damaged, 0));
  ExpectThrowsSaying([&] { Rollback(store, kLiveChannel); },
                     "release " + damaged + ": payloads/0 (a.txt, manifest line 2): No such file");
  ExpectThrowsSaying([&] { PointChannel(store, "beta", "no-such-release"); },
                     "release no-such-release: cannot open");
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

  const std::string text = StatusText(releases);
  EXPECT_NE(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find("in use"), std::string::npos) << text;
  const std::string json = StatusJson(releases);
  EXPECT_NE(json.find("{\"id\":\"" + first + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"files\":2,\"bytes\":5,\"channels\":[\"live\"],\"in_use\":true"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"channels\":[\"beta\"],\"in_use\":false,\"problem\":null}]}"),
            std::string::npos)
      << json;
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

ReleaseStatus Listed(std::string id, std::vector<std::string> channels, bool in_use = false) {
  ReleaseStatus release;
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
  };
  for (const auto& [what, releases] : cases) {
    SCOPED_TRACE(what);
    const std::string text = StatusText(releases);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), releases.size() + 1) << text;
    const std::string& header = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const Columns at = RowColumns(lines[i]);
      EXPECT_EQ(header.find("published"), at.published) << text;
      EXPECT_EQ(header.find("files") + 5, at.files_end) << text;
      EXPECT_EQ(header.find("bytes") + 5, at.bytes_end) << text;
      EXPECT_EQ(header.find("channels"), at.channels) << text;
      EXPECT_EQ(header.find("server"), at.server) << text;
    }
  }
  // The usual store prints as it always did, the table the README shows.
  EXPECT_EQ(StatusText({Listed(first, {"live"}, true), Listed(second, {"beta"})}),
            "release                  published              files          bytes  channels    "
            "server\n"
            "000001-20261216T055657Z  2026-12-16 05:56:57Z       4          15752  live        "
            "in use\n"
            "000002-20261216T055659Z  2026-12-16 05:56:59Z       4          15752  beta        "
            "-\n");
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
    EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{ids[0], published.release}));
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
  store.MakeCurrent(ids[0]);  // rolled back
  store.MakeCurrent(ids[2], "beta");
  const PruneSummary summary = Prune(store, 1);
  EXPECT_EQ(summary.removed, (std::vector<std::string>{ids[1], ids[3]}));
  EXPECT_EQ(store.ReleaseIds(), (std::vector<std::string>{ids[0], ids[2], ids[4]}));
  EXPECT_EQ(ServedRelease::LoadCurrent(store)->Id(), ids[0]);
  EXPECT_EQ(ServedRelease::LoadCurrent(store, "beta")->Id(), ids[2]);
}

TEST(PruneTest, RemovesWhatAKilledPublishLeftAndThePayloadsItPinned) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string kept = PublishFiles(folder.Path(), {{"a.txt", "kept"}});
  const std::string dropped = PublishFiles(folder.Path(), {{"a.txt", "only in a dead publish"}});
  store.MakeCurrent(kept);
  // A publish killed after staging its release, and a prune killed halfway through a removal.
  fs::rename(store.Release(dropped), store.Releases() / ".new-4000000");
  fs::create_directories(store.Releases() / ".gone-000001-20000101T000000Z" / "payloads");
  fs::create_symlink("releases/x", folder.Path() / ".current.new-4000000");

  const PruneSummary summary = Prune(store, 1);
  EXPECT_EQ(summary.leftovers.size(), 2u);
  EXPECT_EQ(summary.payloads_removed, 1u);
  EXPECT_EQ(store.ReleaseIds(), std::vector<std::string>{kept});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store.Releases())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kept});
  EXPECT_FALSE(fs::is_symlink(folder.Path() / ".current.new-4000000"));
}

}  // namespace
}  // namespace updater::server
