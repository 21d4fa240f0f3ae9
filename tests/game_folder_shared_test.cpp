// The game folder's rules that hold on every system. The system-specific ones (modes, links,
// size limits, attributes) are in game_folder_test.cpp (POSIX) and game_folder_win_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "common/file_checksum.h"
#include "platform/game_folder.h"
#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using test::Bytes;
using test::Entries;
using test::TempFolder;

using SharedGameFolderTest = test::GameFolderFixture;

// The last part of a name is the file and is never made as a folder, so "plain.txt" makes nothing
// and "one\two/three\file" makes three folders, split at either separator.
TEST_F(SharedGameFolderTest, MakesEveryFolderParentFirstAndNothingForPlainNames) {
  game->MakeFoldersFor("plain.txt");
  EXPECT_TRUE(folder.Entries().empty());
  game->MakeFoldersFor("one\\two/three\\file");
  EXPECT_EQ(folder.Entries(), (Entries{"one", "one/two", "one/two/three"}));
  game->MakeFoldersFor("one\\two/three\\file");  // existing folders are fine
  EXPECT_EQ(folder.Entries().size(), 3u);
}

TEST_F(SharedGameFolderTest, ReadsRegularFilesOnlyWithBothSeparators) {
  const std::string content(300'000, 'x');  // more than one read block
  folder.Write("data/maps/town.map", content);
  std::filesystem::create_directory(folder.Path() / "folder");
  for (const char* name : {"data\\maps\\town.map", "data/maps/town.map", "data\\maps/town.map"}) {
    SCOPED_TRACE(name);
    const auto file = game->OpenForReading(name);
    // Stops the test here on null, since the next line dereferences the file.
    ASSERT_NE(file, nullptr);
    // Comparing checksums covers the whole content, so a block lost or repeated between reads
    // would show.
    EXPECT_EQ(ChecksumOfFile(*file), FileChecksum(Bytes(content)));
  }
  // A missing file and a folder both give null, not an exception.
  EXPECT_EQ(game->OpenForReading("missing.txt"), nullptr);
  EXPECT_EQ(game->OpenForReading("folder"), nullptr);
}

TEST_F(SharedGameFolderTest, ASaveInPiecesShowsOnlyWhenCommitted) {
  folder.Write("data/game.pak", "old");
  const std::string piece(300'000, 'p');
  {
    const auto save = game->BeginSave("data\\game.pak");
    for (int i = 0; i < 4; ++i) {
      // Each piece is larger than a small buffer would hold, and the old content must still be
      // what a reader of the name sees after each one.
      save->Append(Bytes(piece));
      EXPECT_EQ(folder.Read("data/game.pak"), "old");
    }
    save->Commit();
  }
  EXPECT_EQ(folder.Read("data/game.pak"), std::string(4 * piece.size(), 'p'));
  // The exact listing also proves that no temporary file stays beside the saved one.
  EXPECT_EQ(folder.Entries(), (Entries{"data", "data/game.pak"}));
}

// One name exists already and one is new, because a dropped save must neither touch the old file
// nor create the new one.
TEST_F(SharedGameFolderTest, ASaveDroppedBeforeItsCommitLeavesNothing) {
  folder.Write("data/game.pak", "old");
  for (const char* name : {"data\\game.pak", "data\\new.pak"}) {
    SCOPED_TRACE(name);
    // The save is destroyed at the end of each pass without a Commit, which is what drops it; both
    // results are checked after the loop.
    const auto save = game->BeginSave(name);
    save->Append(Bytes("half of the new file"));
  }
  EXPECT_EQ(folder.Read("data/game.pak"), "old");
  EXPECT_EQ(folder.Entries(), (Entries{"data", "data/game.pak"}));
}

}  // namespace
}  // namespace updater
