#include "platform/game_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "common/file_checksum.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using test::TempFolder;
using Entries = std::vector<std::string>;

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class GameFolderTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::shared_ptr<const platform::GameFolder> game = folder.Game();
};

TEST_F(GameFolderTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  folder.Write("game.pak", "the player's good file");
  const std::string large(1 << 20, 'n');
  // A file-size limit makes the write fail midway, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_THROW(game->SaveWhole("game.pak", Bytes(large)), std::system_error);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(folder.Read("game.pak"), "the player's good file");
  EXPECT_EQ(folder.Entries(), Entries{"game.pak"});
}

TEST_F(GameFolderTest, ReplacesWholeAndKeepsPermissions) {
  folder.Write("bin/run.sh", "old");
  ASSERT_EQ(::chmod((folder.Path() / "bin/run.sh").c_str(), 0750), 0);
  game->SaveWhole("bin\\run.sh", Bytes("new"));
  EXPECT_EQ(folder.Read("bin/run.sh"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((folder.Path() / "bin/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(folder.Entries(), (Entries{"bin", "bin/run.sh"}));
}

TEST_F(GameFolderTest, ALinkAtTheNameIsReplacedNotFollowed) {
  TempFolder outside;
  outside.Write("target", "outside");
  std::filesystem::create_symlink(outside.Path() / "target", folder.Path() / "link");
  game->SaveWhole("link", Bytes("inside"));
  EXPECT_EQ(outside.Read("target"), "outside");
  EXPECT_EQ(folder.Read("link"), "inside");
  EXPECT_FALSE(std::filesystem::is_symlink(folder.Path() / "link"));
}

TEST_F(GameFolderTest, MakesEveryFolderParentFirstAndNothingForPlainNames) {
  game->MakeFoldersFor("plain.txt");
  EXPECT_TRUE(folder.Entries().empty());
  game->MakeFoldersFor("one\\two/three\\file");
  EXPECT_EQ(folder.Entries(), (Entries{"one", "one/two", "one/two/three"}));
  game->MakeFoldersFor("one\\two/three\\file");  // existing folders are fine
  EXPECT_EQ(folder.Entries().size(), 3u);
}

TEST_F(GameFolderTest, ReadsRegularFilesOnlyWithBothSeparators) {
  const std::string content(300'000, 'x');  // more than one read block
  folder.Write("data/maps/town.map", content);
  std::filesystem::create_directory(folder.Path() / "folder");
  for (const char* name : {"data\\maps\\town.map", "data/maps/town.map", "data\\maps/town.map"}) {
    SCOPED_TRACE(name);
    const auto file = game->OpenForReading(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ChecksumOfFile(*file), FileChecksum(Bytes(content)));
  }
  EXPECT_EQ(game->OpenForReading("missing.txt"), nullptr);
  EXPECT_EQ(game->OpenForReading("folder"), nullptr);
}

}  // namespace
}  // namespace updater
