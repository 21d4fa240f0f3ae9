#include "platform/game_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using test::Bytes;
using test::Entries;
using test::TempFolder;

using GameFolderTest = test::GameFolderFixture;

// Whether the system makes unnamed files in `folder` (file systems and sandboxes differ).
bool UnnamedFilesWork(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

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

TEST_F(GameFolderTest, AReadOnlyFileStaysAsItIs) {
  folder.Write("config/locked.ini", "keep me");
  const auto locked = folder.Path() / "config/locked.ini";
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  // Also when running as root, whom the system would let write it.
  EXPECT_THROW(game->SaveWhole("config\\locked.ini", Bytes("new")), std::system_error);
  EXPECT_EQ(folder.Read("config/locked.ini"), "keep me");
  EXPECT_EQ(folder.Entries(), (Entries{"config", "config/locked.ini"}));
}

TEST_F(GameFolderTest, LinksInsideTheFolderAreWrittenThrough) {
  folder.Write("data/real.txt", "old");
  std::filesystem::create_symlink("data/real.txt", folder.Path() / "link");
  std::filesystem::create_symlink("../link", folder.Path() / "data/chain");  // link to a link
  std::filesystem::create_symlink("fresh.txt", folder.Path() / "data/dangling");
  std::filesystem::create_directory_symlink("data", folder.Path() / "alias");

  game->SaveWhole("link", Bytes("through the link"));
  EXPECT_EQ(folder.Read("data/real.txt"), "through the link");
  game->SaveWhole("data\\chain", Bytes("through two links"));
  EXPECT_EQ(folder.Read("data/real.txt"), "through two links");
  game->SaveWhole("data/dangling", Bytes("made at the target"));
  EXPECT_EQ(folder.Read("data/fresh.txt"), "made at the target");
  game->SaveWhole("alias\\real.txt", Bytes("through a linked folder"));
  EXPECT_EQ(folder.Read("data/real.txt"), "through a linked folder");
  const auto read = game->OpenForReading("alias/real.txt");
  ASSERT_NE(read, nullptr);

  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "data/chain"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "data/dangling"));
  EXPECT_EQ(folder.Entries(), (Entries{"alias", "data", "data/chain", "data/dangling",
                                       "data/fresh.txt", "data/real.txt", "link"}));
}

TEST_F(GameFolderTest, NoNameReachesOutsideTheFolderThroughALink) {
  TempFolder outside;
  outside.Write("victim.txt", "outside");
  const auto relative_out = std::filesystem::relative(outside.Path(), folder.Path());
  std::filesystem::create_directory_symlink(outside.Path(), folder.Path() / "absolute");
  std::filesystem::create_directory_symlink(relative_out, folder.Path() / "relative");
  std::filesystem::create_symlink(outside.Path() / "victim.txt", folder.Path() / "file-link");
  std::filesystem::create_symlink(relative_out / "victim.txt", folder.Path() / "up-link");
  std::filesystem::create_directory_symlink("/", folder.Path() / "z:");  // as in a Wine prefix

  const std::string victim = (outside.Path() / "victim.txt").string().substr(1);
  for (const std::string& name :
       std::vector<std::string>{"absolute\\victim.txt", "relative/victim.txt", "file-link",
                                "up-link", "z:\\" + victim, "absolute\\new\\made.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(game->OpenForReading(name), nullptr);
    game->MakeFoldersFor(name);
    EXPECT_THROW(game->SaveWhole(name, Bytes("written")), std::system_error);
  }
  EXPECT_EQ(outside.Entries(), Entries{"victim.txt"});
  EXPECT_EQ(outside.Read("victim.txt"), "outside");
}

// A name whose path from the root, with "/" and the file, has `full_length` bytes: components of
// at most 201 bytes of `fill` (the system takes 255 at most), then "/f".
std::string NameOfFullLength(const std::filesystem::path& folder, std::size_t full_length,
                             char fill) {
  std::string name(full_length - folder.string().size() - 1 - 2, fill);
  for (std::size_t i = 200; i < name.size(); i += 201) name[i] = '/';
  if (name.back() == '/') name.back() = fill;
  return name + "/f";
}

// Folders are made for a name whose full path fits 1024 bytes with its terminating zero, and
// none for a longer one (a hostile name thousands of levels deep makes nothing).
TEST_F(GameFolderTest, FoldersOnlyForNamesWhoseFullPathFits) {
  const std::filesystem::path root = std::filesystem::canonical(folder.Path());
  const std::string fits = NameOfFullLength(root, 1023, 'a');
  ASSERT_EQ((root / fits).string().size(), 1023u);
  game->MakeFoldersFor(fits);
  EXPECT_TRUE(std::filesystem::is_directory(root / fits.substr(0, fits.size() - 2)));
  game->SaveWhole(fits, Bytes("deep"));
  EXPECT_EQ(folder.Read(fits), "deep");

  const std::string too_long = NameOfFullLength(root, 1024, 'b');
  game->MakeFoldersFor(too_long);
  EXPECT_FALSE(std::filesystem::exists(root / std::string(200, 'b')));
  EXPECT_THROW(game->SaveWhole(too_long, Bytes("deep")), std::system_error);

  std::string ten_thousand_levels;
  for (int level = 0; level < 10000; ++level) ten_thousand_levels += "d/";
  game->MakeFoldersFor(ten_thousand_levels + "f");
  EXPECT_FALSE(std::filesystem::exists(root / "d"));
}

TEST_F(GameFolderTest, ANamedPipeIsNeverOpenedForReading) {
  ASSERT_EQ(::mkfifo((folder.Path() / "pipe").c_str(), 0644), 0);
  // Opening it for reading in the usual way would wait for a writer for ever.
  EXPECT_EQ(game->OpenForReading("pipe"), nullptr);
}

TEST_F(GameFolderTest, TwoWritersOfOneNameNeverLeaveAHalfFile) {
  // Two runs saving the same name at once (no write gate between them): every version that
  // lands is whole, and no temporary file is left.
  const std::string first(3 << 20, 'a');
  const std::string second(1 << 20, 'b');
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const auto content = folder.Read("big.pak");
      if (content) {
        ASSERT_TRUE(*content == first || *content == second) << content->size();
      }
    }
  });
  auto writer = [&](const std::string& content) {
    const auto own = folder.Game();  // a second run has a folder of its own
    for (int i = 0; i < 20; ++i) own->SaveWhole("big.pak", Bytes(content));
  };
  std::thread one(writer, first);
  std::thread two(writer, second);
  one.join();
  two.join();
  done = true;
  reader.join();
  const auto content = folder.Read("big.pak");
  EXPECT_TRUE(content == first || content == second);
  EXPECT_EQ(folder.Entries(), Entries{"big.pak"});
}

TEST_F(GameFolderTest, TemporaryFilesOfKilledRunsGoLiveOnesStay) {
  folder.Write("data/.updater-0123456789abcdef.tmp", "left by a killed run");
  folder.Write("data/.updater-1f2e3d4c.tmp", "not the form this program makes");
  folder.Write("data/.updater-notes.txt", "not a temporary file");
  folder.Write("data/.updater-fedcba9876543210.tmp", "another run is writing this");
  const auto live = folder.Path() / "data/.updater-fedcba9876543210.tmp";
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  game->SaveWhole("data\\file.txt", Bytes("new"));
  EXPECT_EQ(folder.Entries(),
            (Entries{"data", "data/.updater-1f2e3d4c.tmp", "data/.updater-fedcba9876543210.tmp",
                     "data/.updater-notes.txt", "data/file.txt"}));
  ::close(held);
}

TEST_F(GameFolderTest, ARunKilledInMidWriteLeavesNothingBehind) {
  folder.Write("game.pak", "the player's good file");
  const std::string large(1 << 20, 'n');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit's signal kills the process in the middle of its write.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      game->SaveWhole("game.pak", Bytes(large));
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(folder.Read("game.pak"), "the player's good file");
  if (UnnamedFilesWork(folder.Path())) {
    EXPECT_EQ(folder.Entries(), Entries{"game.pak"});  // the new content never had a name
  }
  // A named temporary file of the killed run goes with the next save in its folder.
  game->SaveWhole("next.txt", Bytes("next"));
  EXPECT_EQ(folder.Entries(), (Entries{"game.pak", "next.txt"}));
}

}  // namespace
}  // namespace updater
