// The temporary files' names and the sweep of leftovers on POSIX systems, without a game folder:
// which names are of the generated form, and what a sweep of a folder takes.
#include "platform/temporary_files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using platform::IsTemporaryName;
using platform::UniqueFd;
using test::Entries;
using test::TempFolder;

TEST(TemporaryNamesPosixTest, OnlyTheExactGeneratedFormIsATemporaryName) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c : {
           Case{".updater-0123456789abcdef.tmp", true},
           Case{".updater-0000000000000000.tmp", true},
           Case{".updater-ffffffffffffffff.tmp", true},
           Case{".updater-0123456789ABCDEF.tmp", false},   // capitals are never made
           Case{".UPDATER-0123456789abcdef.TMP", false},   // nor is the prefix in capitals
           Case{".updater-0123456789abcde.tmp", false},    // 15 digits
           Case{".updater-0123456789abcdef0.tmp", false},  // 17 digits
           Case{".updater-0123456789abcdeg.tmp", false},   // not hexadecimal
           Case{".updater-0123456789abcdef.tmp~", false},  // text after
           Case{"x.updater-0123456789abcdef.tmp", false},  // text before
           Case{".updater-0123456789abcdef.txt", false},   // another suffix
           Case{"updater-0123456789abcdef.tmp", false},    // no dot
           Case{".updater- 123456789abcdef.tmp", false},   // a blank
           Case{".updater-notes.tmp", false},              // a player's file
           Case{".updater-1f2e3d4c.tmp", false},           // too short
           Case{".updater-1f2e3d4c-1.tmp", false},         // the Windows form
           Case{"", false},
       }) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
  }
}

TEST(TemporaryNamesPosixTest, NewNamesHaveTheFormAndDiffer) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = platform::NewTemporaryName();
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

class LeftoverSweepPosixTest : public ::testing::Test {
 protected:
  // Sweeps the temporary folder as a save into it does, with `listed` as the server's names.
  void Sweep(const std::vector<std::string>& listed = {}) const {
    const UniqueFd at(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.Valid());
    platform::SweepLeftoverTemporaries(at.Get(), listed);
  }
  std::string PathOf(const std::string& name) const { return (folder.Path() / name).string(); }

  const TempFolder folder;
};

TEST_F(LeftoverSweepPosixTest, TakesOnlyUnlockedPlainFilesOfTheExactForm) {
  const std::string left = ".updater-0123456789abcdef.tmp";
  const std::string live = ".updater-fedcba9876543210.tmp";
  const std::string folder_of_the_form = ".updater-00000000000000aa.tmp";
  const std::string link_of_the_form = ".updater-00000000000000bb.tmp";
  const std::string pipe_of_the_form = ".updater-00000000000000cc.tmp";
  folder.Write(left, "left by a killed run");
  folder.Write(".updater-0000000000000001.tmp", "left too");
  folder.Write(live, "a live run writes this");
  for (const char* other : {".updater-notes.tmp", ".updater-0123456789ABCDEF.tmp",
                            ".updater-1f2e3d4c.tmp", "game.pak"}) {
    folder.Write(other, "not a temporary file");
  }
  std::filesystem::create_directory(folder.Path() / folder_of_the_form);
  std::filesystem::create_symlink("game.pak", folder.Path() / link_of_the_form);
  ASSERT_EQ(::mkfifo(PathOf(pipe_of_the_form).c_str(), 0600), 0);
  // A live run holds its file locked as long as it may still rename it.
  const UniqueFd held(::open(PathOf(live).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.Valid());
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);

  Sweep();
  EXPECT_EQ(folder.Entries(), (Entries{folder_of_the_form, link_of_the_form, pipe_of_the_form,
                                       ".updater-0123456789ABCDEF.tmp", ".updater-1f2e3d4c.tmp",
                                       live, ".updater-notes.tmp", "game.pak"}));
  EXPECT_EQ(folder.Read("game.pak"), "not a temporary file");  // not through the link either

  // Once its run let go of it, the file is a leftover too.
  ASSERT_EQ(::flock(held.Get(), LOCK_UN), 0);
  Sweep();
  EXPECT_FALSE(folder.Read(live));
}

// The server may list a file of the form: it is the game's own, in whatever letter case it is
// listed, and stays; the rest go.
TEST_F(LeftoverSweepPosixTest, LeavesNamesTheServerLists) {
  for (const char* name : {".updater-0000000000000001.tmp", ".updater-00000000000000aa.tmp",
                           ".updater-0000000000000002.tmp"}) {
    folder.Write(name, "of the form");
  }
  Sweep({".updater-0000000000000001.tmp", ".UPDATER-00000000000000AA.TMP"});
  EXPECT_EQ(folder.Entries(),
            (Entries{".updater-0000000000000001.tmp", ".updater-00000000000000aa.tmp"}));
}

TEST_F(LeftoverSweepPosixTest, AFolderThatCannotBeListedIsLeftAsItIs) {
  folder.Write(".updater-0123456789abcdef.tmp", "left");
  const UniqueFd not_a_folder(
      ::open(PathOf(".updater-0123456789abcdef.tmp").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(not_a_folder.Valid());
  platform::SweepLeftoverTemporaries(not_a_folder.Get(), {});
  platform::SweepLeftoverTemporaries(-1, {});
  EXPECT_EQ(folder.Entries(), Entries{".updater-0123456789abcdef.tmp"});
}

}  // namespace
}  // namespace updater
