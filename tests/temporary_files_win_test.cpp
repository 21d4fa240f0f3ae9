// The temporary files' names and the sweep of leftovers on Windows, without a game folder: which
// names are of the generated form, and what a sweep of a folder takes.
#include "platform/temporary_files_win.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using platform::IsTemporaryName;
using platform::TemporaryName;
using platform::UniqueHandle;
using test::Entries;
using test::TempFolder;

TEST(TemporaryNamesWinTest, OnlyTheExactGeneratedFormIsATemporaryName) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c : {
           Case{".updater-1f2e3d4c-0.tmp", true},
           Case{".updater-0-0.tmp", true},
           Case{".updater-ffffffff-ffffffff.tmp", true},
           Case{".updater-1F2E3D4C-0.tmp", false},   // capitals are never made
           Case{".UPDATER-1f2e3d4c-0.TMP", false},   // nor is the prefix in capitals
           Case{".updater-01f2e3d4c-0.tmp", false},  // a leading zero
           Case{".updater-1f2e3d4c-00.tmp", false},
           Case{".updater-0x1f-0.tmp", false},  // "0x"
           Case{".updater-+1f-0.tmp", false},   // a sign
           Case{".updater--1-0.tmp", false},
           Case{".updater- 1f-0.tmp", false},        // a blank
           Case{".updater-100000000-0.tmp", false},  // more than the 32 bits of an id
           Case{".updater-1f2e3d4c-0.tmpx", false},  // text after
           Case{".updater-1f2e3d4c-0.txt", false},   // another suffix
           Case{".updater-1f2e3d4c-.tmp", false},    // no number
           Case{".updater-1f2e3d4c.tmp", false},
           Case{".updater-notes.tmp", false},             // a player's file
           Case{".updater-0123456789abcdef.tmp", false},  // the POSIX form
           Case{"", false},
       }) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
  }
  EXPECT_EQ(TemporaryName(0x1f2e3d4c, 0), ".updater-1f2e3d4c-0.tmp");
}

TEST(TemporaryNamesWinTest, NewNamesCarryThisProcessIdAndDiffer) {
  const std::string own = TemporaryName(::GetCurrentProcessId(), 0);
  const std::string own_prefix = own.substr(0, own.rfind('-') + 1);
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = platform::NewTemporaryName();
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    EXPECT_EQ(name.rfind(own_prefix, 0), 0u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

class LeftoverSweepWinTest : public ::testing::Test {
 protected:
  // Sweeps the temporary folder as a save into it does, with `listed` as the server's names.
  void Sweep(const std::vector<std::string>& listed = {}) const {
    platform::SweepLeftoverTemporaries(folder.Path().wstring() + L"\\", listed);
  }
  std::string PathOf(const std::string& name) const { return (folder.Path() / name).string(); }

  const TempFolder folder;
};

TEST_F(LeftoverSweepWinTest, TakesOnlyPlainFilesOfTheExactFormThatNobodyHolds) {
  const std::string left = TemporaryName(0x7ffffffc, 1);
  const std::string own_id = TemporaryName(::GetCurrentProcessId(), 0xffff);
  const std::string live = TemporaryName(0x7ffffffc, 2);
  const std::string folder_of_the_form = TemporaryName(0x7ffffffc, 3);
  folder.Write(left, "left by an ended run");
  folder.Write(own_id, "left, with this process's id");  // the id decides nothing
  folder.Write(live, "a live run writes this");
  for (const char* other :
       {".updater-notes.tmp", ".updater-7FFFFFFC-4.tmp", ".updater-07ffffffc-1.tmp",
        ".updater-0123456789abcdef.tmp", "game.pak"}) {
    folder.Write(other, "not a temporary file");
  }
  ASSERT_TRUE(::CreateDirectoryA(PathOf(folder_of_the_form).c_str(), nullptr));
  // A live run holds its file open without sharing until it is in place or gone.
  UniqueHandle held(::CreateFileA(PathOf(live).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.Valid());

  Sweep();
  EXPECT_EQ(folder.Entries(), (Entries{".updater-0123456789abcdef.tmp", ".updater-07ffffffc-1.tmp",
                                       ".updater-7FFFFFFC-4.tmp", live, folder_of_the_form,
                                       ".updater-notes.tmp", "game.pak"}));

  // Once its run let go of it, the file is a leftover too.
  held.Close();
  Sweep();
  EXPECT_FALSE(folder.Read(live));
}

// The server may list a file of the form: it is the game's own, in whatever letter case it is
// listed, and stays; the rest go.
TEST_F(LeftoverSweepWinTest, LeavesNamesTheServerLists) {
  for (const std::string& name :
       {TemporaryName(1, 1), TemporaryName(0xaa, 1), TemporaryName(2, 1)}) {
    folder.Write(name, "of the form");
  }
  Sweep({TemporaryName(1, 1), ".UPDATER-AA-1.TMP"});
  EXPECT_EQ(folder.Entries(), (Entries{TemporaryName(1, 1), TemporaryName(0xaa, 1)}));
}

}  // namespace
}  // namespace updater
