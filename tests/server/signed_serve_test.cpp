// Signed releases end to end: what `update-server publish --sign`, a signed rollback and a key
// change make, served by update-server, taken by the updater's own check built with the studio's
// key; and what that check refuses, leaving the game folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/server/program_run.h"
#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::ProgramRun;
using test::RecordingWindow;
using test::RunningServer;
using test::RunUpdateServer;
using test::TempFolder;
using namespace std::chrono_literals;

constexpr std::string_view kNotSigned = "The update is not signed by the game's publisher.";

class SignedServeTest : public testing::Test {
 protected:
  void SetUp() override {
    ServeOptions options;
    options.store = store_.Path();
    options.stop_deadline = 5s;
    first_key_ = Keygen("first.key");
    Publish({{"readme.txt", "1.6\n"}, {"data/town.map", std::string(50000, 't')}});
    server_ = std::make_unique<RunningServer>(options);
  }

  std::string Keygen(const std::string& name) {
    const ProgramRun ran = RunUpdateServer({"keygen", (keys_.Path() / name).string()});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    return ran.out.substr(0, ran.out.find('\n'));
  }
  void Run(std::vector<std::string> arguments) {
    const ProgramRun ran = RunUpdateServer(arguments);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    if (server_) (*server_)->Reload();
  }
  void Publish(const std::map<std::string, std::string>& files,
               std::vector<std::string> signing = {"--sign", "first.key"}) {
    for (auto& item : signing) {
      if (item.ends_with(".key") || item.ends_with(".endorsements"))
        item = (keys_.Path() / item).string();
    }
    TempFolder source;
    for (const auto& [name, content] : files) source.Write(name, content);
    std::vector<std::string> arguments = {
        "publish", "--store", store_.Path().string(), source.Path().string(), "--threads", "1"};
    arguments.insert(arguments.end(), signing.begin(), signing.end());
    Run(arguments);
  }
  // The check of an updater holding `key`, into the game folder.
  RecordingWindow Check(const std::string& key) {
    RecordingWindow window("127.0.0.1", server_->Port());
    CheckSettings settings;
    settings.language = UiLanguage::English;
    settings.game_folder = game_.Game();
    settings.timeouts = {5s, 20s, 20s};
    settings.release_key = key;
    RunUpdateCheck(window, settings);
    return window;
  }
  static bool Said(const RecordingWindow& window, std::string_view line) {
    return std::find(window.log.begin(), window.log.end(), line) != window.log.end();
  }
  std::map<std::string, std::string> Game() const {
    auto files = FilesBelow(game_.Path());
    files.erase("release.index");
    return files;
  }

  TempFolder store_, keys_, game_;
  std::unique_ptr<RunningServer> server_;
  std::string first_key_;
};

TEST_F(SignedServeTest, TheUpdaterTakesWhatTheStudioSignedAndRefusesTheRest) {
  RecordingWindow window = Check(first_key_);
  EXPECT_TRUE(Said(window, "Update complete.")) << testing::PrintToString(window.log);
  const std::map<std::string, std::string> first_build = Game();
  EXPECT_EQ(first_build.at("readme.txt"), "1.6\n");
  ASSERT_TRUE(fs::exists(game_.Path() / "release.index"));

  // A new build, then the studio's signed rollback to the first: a higher sequence, so the
  // updater that holds the newer index goes back.
  Publish({{"readme.txt", "1.7\n"}, {"data/town.map", std::string(50000, 'u')}});
  window = Check(first_key_);
  EXPECT_TRUE(Said(window, "Update complete.")) << testing::PrintToString(window.log);
  EXPECT_EQ(Game().at("readme.txt"), "1.7\n");
  Run({"rollback", "--store", store_.Path().string(), "--sign",
       (keys_.Path() / "first.key").string()});
  window = Check(first_key_);
  EXPECT_TRUE(Said(window, "Update complete.")) << testing::PrintToString(window.log);
  EXPECT_EQ(Game(), first_build);

  // An unsigned rollback to 1.7 (its old index, a lower sequence: a replay) and an unsigned
  // publish are refused, and the folder stays as it was.
  std::vector<std::string> releases;
  for (const auto& entry : fs::directory_iterator(store_.Path() / "releases"))
    releases.push_back(entry.path().filename().string());
  std::sort(releases.begin(), releases.end());
  ASSERT_EQ(releases.size(), 3u);
  Run({"rollback", "--store", store_.Path().string(), "--to", releases[1],
       "--even-if-rolled-back"});
  window = Check(first_key_);
  EXPECT_TRUE(Said(window, kNotSigned)) << testing::PrintToString(window.log);
  EXPECT_EQ(Game(), first_build);
  Publish({{"readme.txt", "unsigned\n"}}, {});
  window = Check(first_key_);
  EXPECT_TRUE(Said(window, kNotSigned)) << testing::PrintToString(window.log);
  EXPECT_EQ(Game(), first_build);

  // An updater holding another studio's key takes nothing of this one's.
  const std::string other_key = Keygen("other.key");
  Publish({{"readme.txt", "1.8\n"}});
  TempFolder other_game;
  RecordingWindow other("127.0.0.1", server_->Port());
  CheckSettings settings;
  settings.language = UiLanguage::English;
  settings.game_folder = other_game.Game();
  settings.timeouts = {5s, 20s, 20s};
  settings.release_key = other_key;
  RunUpdateCheck(other, settings);
  EXPECT_TRUE(Said(other, kNotSigned)) << testing::PrintToString(other.log);
  EXPECT_TRUE(FilesBelow(other_game.Path()).empty());
}

// The studio moves to a new key: indexes signed with it carry the old key's endorsement, and the
// updaters that hold the old key take them, without a new updater.
TEST_F(SignedServeTest, AKeyChangeReachesUpdatersThatHoldTheOldKey) {
  EXPECT_TRUE(Said(Check(first_key_), "Update complete."));
  const std::string second_key = Keygen("second.key");
  const ProgramRun endorsed =
      RunUpdateServer({"endorse", "--old", (keys_.Path() / "first.key").string(), "--new",
                       (keys_.Path() / "second.key").string()});
  ASSERT_EQ(endorsed.exit_code, 0) << endorsed.err;
  std::ofstream(keys_.Path() / "second.endorsements") << endorsed.out;
  Publish({{"readme.txt", "1.7\n"}},
          {"--sign", "second.key", "--endorsement", "second.endorsements"});
  RecordingWindow window = Check(first_key_);
  EXPECT_TRUE(Said(window, "Update complete.")) << testing::PrintToString(window.log);
  EXPECT_EQ(Game().at("readme.txt"), "1.7\n");

  // Without the endorsement, the old key's updaters refuse the new key's release.
  Publish({{"readme.txt", "1.8\n"}}, {"--sign", "second.key"});
  window = Check(first_key_);
  EXPECT_TRUE(Said(window, kNotSigned)) << testing::PrintToString(window.log);
  EXPECT_EQ(Game().at("readme.txt"), "1.7\n");
  EXPECT_TRUE(Said(Check(second_key), "Update complete."));
}

}  // namespace
}  // namespace updater::server
