// Copying a store to replicas: the rsync runs' arguments, the programs sync runs, and the order
// it keeps when a replica's copy fails (the weekly cycle end to end is tests/e2e/replica_sync.sh).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/store/store.h"
#include "server/sync/child_process.h"
#include "server/sync/replica_sync.h"
#include "server/sync/rsync_runs.h"
#include "tests/server/store_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::PublishFiles;
using test::TempFolder;

TEST(SyncTest, TheHostOfADestinationIsWhatSshTakes) {
  const struct {
    const char* destination;
    const char* host;
  } cases[] = {
      {"replica1:/var/lib/update-server/store", "replica1"},
      {"deploy@replica1:/srv/store", "deploy@replica1"},
      {"replica1:", "replica1"},
      {"replica1::store/live", "replica1"},
      {"rsync://deploy@replica1:873/store", "deploy@replica1"},
      {"rsync://replica1/store", "replica1"},
      {"/srv/store", ""},
      {"store", ""},
      {"./a:b", ""},  // a ':' after a '/' is a local path's
      {"mirror/a:b", ""},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(ReplicaHost(one.destination), one.host) << one.destination;
  }
}

TEST(SyncTest, BytesSentAreReadFromRsyncsStatistics) {
  const struct {
    const char* stats;
    // Empty when no plain figure can be read, which keeps an unknown count apart from a true 0.
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"Number of files: 3\nTotal bytes sent: 1031962\nTotal bytes received: 2148\n", 1031962},
      {"Total bytes sent: 0\n", 0},
      {"Total bytes sent: 1,031,962\n", std::nullopt},  // the human-readable form is not asked for
      {"Total bytes received: 2148\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& one : cases) EXPECT_EQ(TotalBytesSent(one.stats), one.bytes) << one.stats;
}

// Matches a whole argument, so an option spelled with a different value does not count as held.
bool Holds(const std::vector<std::string>& arguments, const std::string& item) {
  return std::find(arguments.begin(), arguments.end(), item) != arguments.end();
}

TEST(SyncTest, EachRunCopiesFromTheStoresAbsolutePathAndTakesNoOptionFromTheDestination) {
  TempFolder folder;
  // The colon in the name is deliberate: rsync would read a bare a:b as path b on host a, but a
  // slash before the colon makes it a local path.
  const fs::path store = folder.Path() / "a:b";
  for (const auto& arguments : {ContentCopy(store, "-replica:/srv"), ChannelCopy(store, "r:/s")}) {
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments.front(), "rsync");
    // After "--" a destination is never an option; an absolute source never a host.
    EXPECT_EQ(arguments[arguments.size() - 3], "--");
    // With the trailing slash rsync copies what the folder holds; without it the replica would get
    // a folder a:b inside its own.
    EXPECT_EQ(arguments[arguments.size() - 2], store.string() + "/");
    EXPECT_FALSE(Holds(arguments, "--compress") || Holds(arguments, "-z"));
    EXPECT_TRUE(Holds(arguments, "--no-devices") && Holds(arguments, "--no-specials"));
    EXPECT_TRUE(Holds(arguments, "--stats") && Holds(arguments, "--no-human-readable"));
    // rsync takes the first rule that matches, so an include placed after this one would have no
    // effect. The last four arguments are therefore this rule, --, the source and the destination.
    EXPECT_EQ(arguments[arguments.size() - 4], "--exclude=*") << "a rule after the catch-all";
  }
  const auto content = ContentCopy(store, "r:/s");
  EXPECT_TRUE(Holds(content, "--hard-links"));
  // If the first run carried the current link, a replica could point at a new release before the
  // other replicas had their copies.
  EXPECT_FALSE(Holds(content, "--include=/current")) << "the switch is the second run's";
  EXPECT_TRUE(Holds(ChannelCopy(store, "r:/s"), "--include=/current"));
  EXPECT_FALSE(Holds(ChannelCopy(store, "r:/s"), "--include=/objects/***"));
}

TEST(SyncTest, AChildsExitSignalAndOutputAreReported) {
  const std::vector<std::string> exits = {"/bin/sh", "-c", "printf 'out'; exit 3"};
  ChildOutcome outcome = RunChild(exits, ChildSetup{true, {}});
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.output, "out");
  EXPECT_EQ(outcome.Describe(), "exit code 3");

  // In sh, $$ is the shell's own process id, so the child dies by a signal and never returns an
  // exit code.
  const std::vector<std::string> killed = {"/bin/sh", "-c", "kill -KILL $$"};
  outcome = RunChild(killed);
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_EQ(outcome.signal, SIGKILL);

  const std::vector<std::string> missing = {"no-such-program-for-sync-test"};
  outcome = RunChild(missing);
  // 127 is also what a shell returns for a command it cannot find; a missing program is reported
  // in the outcome, not thrown.
  EXPECT_EQ(outcome.exit_code, 127);
  EXPECT_EQ(outcome.Describe(), "could not be started (exit code 127)");
}

TEST(SyncTest, AnAddedVariableReplacesOursOfThatName) {
  ::setenv("UPDATE_SERVER_REPLICA", "ours", 1);
  // The whole environment, as the child gets it: of two entries of one name, programs differ on
  // which they read.
  const std::vector<std::string> shows = {"env"};
  const std::vector<std::string> added = {"UPDATE_SERVER_REPLICA=replica1:/srv"};
  // The newline put in front lets the searches below match whole lines even for the first
  // variable, and keeps them from matching a longer name that ends the same way.
  const std::string environment = "\n" + RunChild(shows, ChildSetup{true, added}).output;
  ::unsetenv("UPDATE_SERVER_REPLICA");
  EXPECT_NE(environment.find("\nUPDATE_SERVER_REPLICA=replica1:/srv\n"), std::string::npos);
  EXPECT_EQ(environment.find("\nUPDATE_SERVER_REPLICA=ours\n"), std::string::npos);
  EXPECT_NE(environment.find("\nPATH="), std::string::npos) << "ours are passed on";
}

bool HaveRsync() {
  const std::vector<std::string> version = {"rsync", "--version"};
  return RunChild(version, ChildSetup{true, {}}).Succeeded();
}

// A file that cannot be opened reads as empty text, so a reload that never ran shows up as a
// failed comparison.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SyncTest, WhenOneReplicasCopyFailsNoReplicaIsSwitchedNorReloaded) {
  if (!HaveRsync()) GTEST_SKIP() << "rsync is not installed";
  TempFolder folder;
  const fs::path publisher = folder.Path() / "publisher";
  PublishFiles(publisher, {{"a.txt", "week one"}});
  const fs::path good = folder.Path() / "good";
  SyncRequest request;
  request.store = publisher;
  request.destinations = {good.string()};
  // Each run of the command appends one line, destination|host, so an extra reload would show as
  // an extra line. The host is empty here because the destinations are local folders.
  request.reload =
      "printf '%s|%s\\n' \"$UPDATE_SERVER_REPLICA\" \"$UPDATE_SERVER_REPLICA_HOST\" >>" +
      (folder.Path() / "reloads").string();
  auto outcomes = SyncReplicas(request, [](const std::string&) {});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].failure.empty()) << outcomes[0].failure;
  const auto week_one = Store(good).Current();
  ASSERT_TRUE(week_one);
  EXPECT_EQ(ReadText(folder.Path() / "reloads"), good.string() + "|\n");

  // Week two: the second replica's folder cannot be made (its parent is a file).
  const std::string week_two = PublishFiles(publisher, {{"a.txt", "week two"}});
  // A file in the parent's place stops the copy even when the tests run as root, which removed
  // permissions would not. The temporary stream closes at the end of this statement, before the
  // sync starts.
  std::ofstream(folder.Path() / "file") << "not a folder";
  // The good replica comes first, so a sync that switched each replica straight after its own copy
  // would already have moved it when the second one failed.
  request.destinations = {good.string(), (folder.Path() / "file" / "store").string()};
  outcomes = SyncReplicas(request, [](const std::string&) {});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].switched);
  EXPECT_NE(outcomes[0].failure.find("another replica's copy failed"), std::string::npos)
      << outcomes[0].failure;
  EXPECT_NE(outcomes[1].failure.find("copying objects and releases failed: rsync exit code"),
            std::string::npos)
      << outcomes[1].failure;
  // The good replica holds week two whole, but still points at week one.
  EXPECT_TRUE(fs::exists(Store(good).Release(week_two) / "manifest"));
  EXPECT_EQ(Store(good).Current(), week_one);
  // Still the single line from week one: the failed sync ran no reload, not even for the replica
  // whose copy was whole.
  EXPECT_EQ(ReadText(folder.Path() / "reloads"), good.string() + "|\n");
}

TEST(SyncTest, AChannelThatLeadsToNoWholeReleaseStopsTheSyncBeforeAnyCopy) {
  if (!HaveRsync()) GTEST_SKIP() << "rsync is not installed";
  const struct {
    const char* damage;
    const char* says;
  } cases[] = {{"a payload gone", "payloads/1"}, {"beta leads nowhere", "nothing synced"}};
  for (const auto& one : cases) {
    // A new folder for each case, so the damage done in one cannot cause the failure expected in
    // the next.
    TempFolder folder;
    const fs::path publisher = folder.Path() / "publisher";
    const Store store(publisher);
    const std::string id = PublishFiles(publisher, {{"a.txt", "one"}, {"b.txt", "two"}});
    // The damage text also selects the branch, so rewording it in the table means rewording it
    // here.
    if (std::string(one.damage) == "a payload gone") {
      fs::remove(test::PayloadOf(store, id, 1));
    } else {
      PublishFiles(publisher, {{"a.txt", "one"}}, "beta");
      // The link has to go first, because creating a symlink fails where one exists. The new one
      // may name a release that is not there; live stays whole, yet beta alone must stop the sync.
      fs::remove(store.ChannelLink("beta"));
      fs::create_directory_symlink("../releases/none", store.ChannelLink("beta"));
    }
    SyncRequest request;
    request.store = publisher;
    request.destinations = {(folder.Path() / "replica").string()};
    test::ExpectThrowsSaying([&] { SyncReplicas(request, [](const std::string&) {}); }, one.says);
    // A copy would have created this folder, so its absence shows that none began.
    EXPECT_FALSE(fs::exists(folder.Path() / "replica")) << one.damage;
  }
}

TEST(SyncTest, AFolderThatIsNoStoreIsRefusedAndLeftAsItWas) {
  TempFolder folder;
  SyncRequest request;
  request.store = folder.Path() / "build";
  request.destinations = {(folder.Path() / "replica").string()};
  fs::create_directory(request.store);
  // There is no skip for a missing rsync here: the refusal has to come before any program is
  // needed.
  test::ExpectThrowsSaying([&] { SyncReplicas(request, [](const std::string&) {}); },
                           "is no store: it has no objects/ folder");
  // Checking the folder must not lay out a store in it, or a mistyped path would pass as an empty
  // store next time.
  EXPECT_TRUE(fs::is_empty(request.store));
  EXPECT_FALSE(fs::exists(folder.Path() / "replica"));
}

}  // namespace
}  // namespace updater::server
