// What a change of release costs a channel's players, as publish, promote and rollback report it:
// against what those players hold (a new channel's testers hold live's build), with the files they
// keep because the protocol cannot delete one.
#include "server/publish/update_cost.h"

#include <gtest/gtest.h>

#include "server/publish/publish.h"
#include "tests/server/publish_fixture.h"
#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

using test::NoiseContent;
using test::RunUpdateServer;
using test::Snapshot;
using test::TempFolder;
using test::TextContent;

PublishOptions OptionsFor(const TempFolder& store, const TempFolder& source,
                          std::string_view channel) {
  PublishOptions options;
  options.store = store.Path();
  options.source = source.Path();
  options.threads = 2;
  options.channel = channel;
  return options;
}

// The payload bytes of the listed file in the release.
std::uint64_t PayloadSize(const Store& store, const std::string& id, std::string_view name) {
  for (const ManifestEntry& entry : ReleaseEntries(store, id)) {
    if (entry.name == name) return entry.payload_size;
  }
  ADD_FAILURE() << name << " is not in release " << id;
  return 0;
}

// Live's build and the next one, which changes a pack, adds a file and drops another.
struct TwoBuilds {
  TempFolder store, live, next;
  TwoBuilds() {
    live.Write("game.exe", NoiseContent(20'000, 1));
    live.Write("data/map.pak", TextContent(40'000, 1));
    live.Write("data/old_quest.ini", "[quest]\n");
    next.Write("game.exe", NoiseContent(20'000, 1));
    next.Write("data/map.pak", TextContent(40'000, 2));
    next.Write("data/new_quest.ini", "[quest two]\n");
  }
};

// The first publish to beta costs the testers what they lack of live's build, not a whole install,
// and says which release it is costed against; once beta has a release, it is costed against that.
TEST(UpdateCostTest, ABetaWithNoReleaseIsCostedAgainstLivesRelease) {
  TwoBuilds builds;
  const std::string live = Publish(OptionsFor(builds.store, builds.live, "live")).release;
  PublishOptions beta = OptionsFor(builds.store, builds.next, "beta");
  beta.dry_run = true;
  const UpdateCost dry = Publish(beta).cost;
  ASSERT_TRUE(dry.now);
  EXPECT_EQ(dry.now->players, "beta");
  EXPECT_EQ(dry.now->channel, "live");
  EXPECT_EQ(dry.now->id, live);
  EXPECT_EQ(dry.added, 1u);
  EXPECT_EQ(dry.changed, 1u);
  EXPECT_EQ(dry.removed, std::vector<std::string>{"data\\old_quest.ini"});
  EXPECT_TRUE(DescribeCost(dry).starts_with(
      "update for beta's players, from release " + live +
      " (live's: beta points at no release yet): 1 added, 1 changed, 1 removed; a player "
      "downloads " +
      std::to_string(dry.download_bytes) + " bytes\n"))
      << DescribeCost(dry);

  beta.dry_run = false;
  const PublishSummary first = Publish(beta);
  const Store store(builds.store.Path());
  EXPECT_EQ(first.cost.download_bytes,
            PayloadSize(store, first.release, "data\\map.pak") +
                PayloadSize(store, first.release, "data\\new_quest.ini"));
  EXPECT_LT(first.cost.download_bytes, first.payload_bytes);

  builds.next.Write("readme.txt", "beta 2");
  const UpdateCost second = Publish(beta).cost;
  ASSERT_TRUE(second.now);
  EXPECT_EQ(second.now->channel, "beta");
  EXPECT_EQ(second.now->id, first.release);
  EXPECT_EQ(second.added, 1u);
  EXPECT_EQ(second.changed + second.removed.size(), 0u);
}

TEST(UpdateCostTest, NamesTheFirstTwentyRemovedFilesAndCountsTheRest) {
  struct Case {
    std::size_t removed;
    std::size_t named;
    std::string rest;  // the last line, when some are not named
  };
  const std::vector<Case> cases = {{0, 0, ""},
                                   {1, 1, ""},
                                   {20, 20, ""},
                                   {21, 20, "  and 1 more\n"},
                                   {45, 20, "  and 25 more\n"}};
  for (const auto& removal : cases) {
    SCOPED_TRACE(removal.removed);
    HeldRelease now{"live", "live", "000001-20261216T000000Z", {}};
    for (std::size_t i = 0; i < removal.removed; ++i) {
      now.entries.push_back({"gone" + std::to_string(100 + i) + ".txt", "1", false, 1});
    }
    const std::string text = DescribeCost(CostOfUpdate(now, {}));
    const std::string heading =
        "in release 000001-20261216T000000Z, not in the new release: players keep these files "
        "(the protocol cannot delete a file):\n";
    const std::size_t at = text.find(heading);
    if (removal.removed == 0) {
      EXPECT_EQ(at, std::string::npos) << text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << text;
    std::string expected = heading;
    for (std::size_t i = 0; i < removal.named; ++i) {
      expected += "  gone" + std::to_string(100 + i) + ".txt\n";
    }
    EXPECT_EQ(text.substr(at), expected + removal.rest);
  }
}

// Live at the first build, beta at the next; the two ids.
std::pair<std::string, std::string> LiveAndBeta(TwoBuilds& builds) {
  return {Publish(OptionsFor(builds.store, builds.live, "live")).release,
          Publish(OptionsFor(builds.store, builds.next, "beta")).release};
}

std::vector<std::string> Command(std::initializer_list<std::string> words,
                                 const TempFolder& store) {
  std::vector<std::string> arguments(words);
  arguments.insert(arguments.begin() + 1, {"--store", store.Path().string()});
  return arguments;
}

// Promote prints what the target channel's players download for the move; with --dry-run it
// prints only that and changes nothing.
TEST(UpdateCostTest, PromotePrintsTheCostOfTheMoveAndADryRunChangesNothing) {
  TwoBuilds builds;
  const auto [live, beta] = LiveAndBeta(builds);
  const Store store(builds.store.Path());
  const std::string cost = "update for live's players, from release " + live + " to release " +
                           beta + ": 1 added, 1 changed, 1 removed; a player downloads " +
                           std::to_string(PayloadSize(store, beta, "data\\map.pak") +
                                          PayloadSize(store, beta, "data\\new_quest.ini")) +
                           " bytes\n";
  const std::string kept = "in release " + live + ", not in release " + beta +
                           ": players keep these files (the protocol cannot delete a file):\n"
                           "  data\\old_quest.ini\n";

  const auto before = Snapshot(builds.store.Path());
  const auto dry =
      RunUpdateServer(Command({"promote", "--from", "beta", "--dry-run"}, builds.store));
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(cost)) << dry.out;
  EXPECT_NE(dry.out.find(kept), std::string::npos) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("dry run: channel live would point at release " + beta + " (now " +
                                live + "); nothing changed\n"))
      << dry.out;
  EXPECT_EQ(Snapshot(builds.store.Path()), before);

  // A channel with no release yet: its players hold live's build.
  const auto qa = RunUpdateServer(
      Command({"promote", "--from", "beta", "--channel", "qa", "--dry-run"}, builds.store));
  EXPECT_EQ(qa.exit_code, 0) << qa.err;
  EXPECT_TRUE(qa.out.starts_with("update for qa's players, from release " + live +
                                 " (live's: qa points at no release yet) to release " + beta +
                                 ": "))
      << qa.out;
  EXPECT_EQ(Snapshot(builds.store.Path()), before);

  const auto done = RunUpdateServer(Command({"promote", "--from", "beta"}, builds.store));
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out, "channel live: release " + beta + " (was " + live + ")\n" + cost +
                          "largest downloads:\n  " +
                          std::to_string(PayloadSize(store, beta, "data\\map.pak")) +
                          "  data\\map.pak\n  " +
                          std::to_string(PayloadSize(store, beta, "data\\new_quest.ini")) +
                          "  data\\new_quest.ini\n" + kept);
  EXPECT_EQ(store.Current(), beta);
}

// Rolling back, to the release before or to a named one, names the files the rolled-back build
// added: the players keep them.
TEST(UpdateCostTest, RollbackNamesTheFilesTheRolledBackBuildAddedThatPlayersKeep) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "--to" : "the release before");
    TwoBuilds builds;
    const auto [live, beta] = LiveAndBeta(builds);
    const Store store(builds.store.Path());
    ASSERT_EQ(RunUpdateServer(Command({"promote", "--from", "beta"}, builds.store)).exit_code, 0);

    const auto back = RunUpdateServer(named ? Command({"rollback", "--to", live}, builds.store)
                                            : Command({"rollback"}, builds.store));
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_TRUE(
        back.out.starts_with("channel live: release " + live + " (was " + beta +
                             ")\nupdate for live's players, from release " + beta + " to release " +
                             live + ": 1 added, 1 changed, 1 removed; a player downloads " +
                             std::to_string(PayloadSize(store, live, "data\\map.pak") +
                                            PayloadSize(store, live, "data\\old_quest.ini")) +
                             " bytes\n"))
        << back.out;
    EXPECT_TRUE(back.out.ends_with("in release " + beta + ", not in release " + live +
                                   ": players keep these files (the protocol cannot delete a "
                                   "file):\n  data\\new_quest.ini\n"))
        << back.out;
    EXPECT_EQ(store.Current(), live);
  }
}

}  // namespace
}  // namespace updater::server
