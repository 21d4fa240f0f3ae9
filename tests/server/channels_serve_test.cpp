// Two channels of one store served at once, each by its own server that names its channel in the
// log, to the updater's own check; and a reload that finds a release with a missing payload keeps
// serving the one before.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/server/server_fixture.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::PayloadOf;
using test::PublishFiles;
using test::RunCheck;
using test::RunningServer;
using test::TempFolder;

ServeOptions ServeChannel(const TempFolder& store, std::string_view channel) {
  ServeOptions options;
  options.store = store.Path();
  options.channel = channel;
  options.stop_deadline = std::chrono::seconds(5);
  return options;
}

// What a player of the channel ends up with.
std::map<std::string, std::string> Install(const RunningServer& server) {
  TempFolder game;
  RunCheck(server.Port(), game);
  return FilesBelow(game.Path());
}

// Waits for the log line, then expects it whole.
::testing::AssertionResult HasLine(RunningServer& server, const std::string& line) {
  server.WaitForLines(line);
  const auto log = server.Log();
  if (std::find(log.begin(), log.end(), line) != log.end()) return ::testing::AssertionSuccess();
  std::string got;
  for (const auto& logged : log) got += "\n  " + logged;
  return ::testing::AssertionFailure() << "no line \"" << line << "\" in" << got;
}

TEST(ChannelsServeTest, EachListenerServesItsChannelAndAPublishToOneLeavesTheOther) {
  TempFolder store;
  const std::map<std::string, std::string> live = {{"game.dat", "live 1"}};
  const std::map<std::string, std::string> beta = {{"game.dat", "beta 1"}, {"new.txt", "x"}};
  const std::string live_id = PublishFiles(store.Path(), live);
  const std::string beta_id = PublishFiles(store.Path(), beta, "beta");
  RunningServer players(ServeChannel(store, kLiveChannel));
  RunningServer testers(ServeChannel(store, "beta"));
  // Each names the channel it serves; live's line stays as scripts that know no channels read it.
  EXPECT_TRUE(HasLine(players, "serving release " + live_id +
                                   " (1 files) on 127.0.0.1:" + std::to_string(players.Port())));
  EXPECT_TRUE(HasLine(testers, "serving release " + beta_id + " (2 files) of channel beta on " +
                                   "127.0.0.1:" + std::to_string(testers.Port())));
  EXPECT_EQ(Install(players), live);
  EXPECT_EQ(Install(testers), beta);

  const std::map<std::string, std::string> beta2 = {{"game.dat", "beta 2"}};
  const std::string id = PublishFiles(store.Path(), beta2, "beta");
  players->Reload();
  testers->Reload();
  EXPECT_EQ(testers->CurrentRelease()->Id(), id);
  EXPECT_TRUE(HasLine(testers, "serving release " + id +
                                   " of channel beta to new connections (was " + beta_id + ")"));
  EXPECT_EQ(Install(testers), beta2);
  EXPECT_EQ(Install(players), live);
}

TEST(ChannelsServeTest, AReloadRefusesAReleaseWithAMissingPayloadAndKeepsTheOld) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::map<std::string, std::string> good = {{"a.txt", "good"}, {"b.txt", "b"}};
  const std::string before = PublishFiles(folder.Path(), good);
  RunningServer server(ServeChannel(folder, kLiveChannel));
  const std::string damaged = PublishFiles(folder.Path(), {{"a.txt", "newer"}, {"b.txt", "b"}});
  fs::remove(PayloadOf(store, damaged, 0));
  server->Reload();
  EXPECT_TRUE(server.WaitForLines("still serving the release before: release " + damaged +
                                  ": payloads/0 (a.txt, manifest line 2): No such file or "
                                  "directory"));
  EXPECT_EQ(server->CurrentRelease()->Id(), before);
  EXPECT_EQ(Install(server), good);
  // Nor does a server start on it.
  EXPECT_THROW(RunningServer{ServeChannel(folder, kLiveChannel)}, StoreError);
}

}  // namespace
}  // namespace updater::server
