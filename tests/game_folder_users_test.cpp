// The save against other users of the machine: what the new file's mode, owner and group become,
// who can read it while it is written, a lock held on its temporary file, and a folder the user
// may not write. Several cases switch to another user in a forked child; they need root (as CI
// runs) and say so otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using test::Bytes;
using test::Entries;

using SaveAgainstOtherUsersTest = test::GameFolderFixture;

constexpr uid_t kPlayer = 1000;
constexpr uid_t kOtherPlayer = 1001;
constexpr gid_t kSharedGroup = 3000;

struct stat StatOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Runs `work` in a forked child as `uid` (primary group `uid`, also in `groups`): true when it
// returned true. The child never returns into the test.
bool RunAs(uid_t uid, const std::vector<gid_t>& groups, const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(2);
    }
    bool worked = false;
    try {
      worked = work();
    } catch (...) {
    }
    ::_exit(worked ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#define REQUIRE_ROOT()                                                       \
  if (::geteuid() != 0) {                                                    \
    GTEST_SKIP() << "needs root, to plant files and to act as another user"; \
  }

TEST_F(SaveAgainstOtherUsersTest, TheNewFileTakesOnlyThePermissionBits) {
  // Planted by someone who may write the folder, replaced by a run as root (the test's user):
  // never a set-user-ID or set-group-ID program of root's.
  const std::pair<const char*, mode_t> cases[] = {
      {"setuid, setgid", 06777}, {"sticky", 01755}, {"plain", 0640}};
  for (const auto& [what, mode] : cases) {
    SCOPED_TRACE(what);
    folder.Write("game.bin", "planted");
    ASSERT_EQ(::chmod((folder.Path() / "game.bin").c_str(), mode), 0);
    ASSERT_EQ(StatOf(folder.Path() / "game.bin").st_mode & 07777, mode);
    game->SaveWhole("game.bin", Bytes("from the server"));
    EXPECT_EQ(folder.Read("game.bin"), "from the server");
    EXPECT_EQ(StatOf(folder.Path() / "game.bin").st_mode & 07777, mode & 0777);
  }
}

// The modes of the temporary files, named or unnamed, that this process holds open in `folder`
// (a save under way), one per file.
std::vector<mode_t> ModesOfOpenFilesIn(const std::filesystem::path& folder) {
  std::vector<mode_t> modes;
  std::set<std::pair<dev_t, ino_t>> seen;
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(prefix, 0) != 0) continue;
    const std::string leaf = target.substr(prefix.size());
    if (leaf.rfind(".updater-", 0) != 0 && leaf.rfind("#", 0) != 0) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && seen.emplace(info.st_dev, info.st_ino).second) {
      modes.push_back(info.st_mode & 07777);
    }
  }
  return modes;
}

TEST_F(SaveAgainstOtherUsersTest, NobodyElseCanReadTheFileWhileItIsWritten) {
  const mode_t mask = ::umask(022);
  for (const char* name : {"private.dat", "new.dat"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "private.dat") {
      folder.Write(name, "old");
      ASSERT_EQ(::chmod((folder.Path() / name).c_str(), 0664), 0);
    }
    const auto save = game->BeginSave(name);
    save->Append(Bytes("the new content"));
    const auto modes = ModesOfOpenFilesIn(folder.Path());
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes.front(), 0600u);
    save->Commit();
    // Widened once whole: to the replaced file's bits, or to what the mask gives a new file.
    const mode_t expected = std::string(name) == "private.dat" ? 0664 : 0644;
    EXPECT_EQ(StatOf(folder.Path() / name).st_mode & 07777, expected);
  }
  ::umask(mask);
}

TEST_F(SaveAgainstOtherUsersTest, TheSweepRemovesOnlyItsOwnFormAndNoListedName) {
  const Entries kept = {"data/.updater-00000000deadbeef.tmp",  // listed by the server
                        "data/.updater-0123456789ABCDEF.tmp",  // not the form made (capitals)
                        "data/.updater-1f2e3d4c.tmp",          // too short
                        "data/.updater-notes.tmp"};            // a player's file
  for (const auto& name : kept) folder.Write(name, "someone's");
  folder.Write("data/.updater-0123456789abcdef.tmp", "left by a killed run");
  game->KeepListedName("data\\.UPDATER-00000000DEADBEEF.TMP");

  game->SaveWhole("data\\file.txt", Bytes("new"));
  Entries expected = {"data"};
  expected.insert(expected.end(), kept.begin(), kept.end());
  expected.push_back("data/file.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Entries(), expected);
}

TEST_F(SaveAgainstOtherUsersTest, ASharedInstallKeepsItsGroup) {
  REQUIRE_ROOT();
  // A folder of the group, a file of one player; the other player of the group updates it.
  ASSERT_EQ(::chown(folder.Path().c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0775), 0);
  folder.Write("data.pak", "old");
  ASSERT_EQ(::chown((folder.Path() / "data.pak").c_str(), kPlayer, kSharedGroup), 0);
  ASSERT_EQ(::chmod((folder.Path() / "data.pak").c_str(), 0664), 0);

  ASSERT_TRUE(RunAs(kOtherPlayer, {kSharedGroup}, [&] {
    game->SaveWhole("data.pak", Bytes("new"));
    return true;
  }));
  const struct stat info = StatOf(folder.Path() / "data.pak");
  EXPECT_EQ(info.st_uid, kOtherPlayer);
  EXPECT_EQ(info.st_gid, kSharedGroup);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  // So the first player can still update it.
  EXPECT_TRUE(RunAs(kPlayer, {kSharedGroup}, [&] {
    game->SaveWhole("data.pak", Bytes("newer"));
    return true;
  }));
  EXPECT_EQ(folder.Read("data.pak"), "newer");
}

TEST_F(SaveAgainstOtherUsersTest, AFileThatOnlyItselfMayBeWrittenIsWrittenInPlace) {
  REQUIRE_ROOT();
  // Root's folder, the player's file: no temporary file can be made beside it.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  folder.Write("player.cfg", "the old settings, longer than the new");
  const auto path = folder.Path() / "player.cfg";
  ASSERT_EQ(::chown(path.c_str(), kPlayer, kPlayer), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const ino_t inode = StatOf(path).st_ino;

  EXPECT_TRUE(RunAs(kPlayer, {}, [&] {
    game->SaveWhole("player.cfg", Bytes("new"));
    return true;
  }));
  EXPECT_EQ(folder.Read("player.cfg"), "new");
  const struct stat info = StatOf(path);
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(info.st_uid, kPlayer);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Dropped before its end, the in-place save leaves the old content.
  EXPECT_TRUE(RunAs(kPlayer, {}, [&] {
    game->BeginSave("player.cfg")->Append(Bytes("half"));
    return true;
  }));
  EXPECT_EQ(folder.Read("player.cfg"), "new");
  // A new file still cannot be made there.
  EXPECT_FALSE(RunAs(kPlayer, {}, [&] {
    game->SaveWhole("new.cfg", Bytes("x"));
    return true;
  }));
  EXPECT_EQ(folder.Entries(), Entries{"player.cfg"});
}

// Another process locks every temporary file the moment it appears (it may read the folder, and
// is quicker than the save's own lock now and then). No save may wait for it: each takes another
// name, and all of them end.
TEST_F(SaveAgainstOtherUsersTest, ALockHeldByAnotherProcessNeverHoldsASaveUp) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t locker = ::fork();
  ASSERT_GE(locker, 0);
  if (locker == 0) {
    const int events = ::inotify_init1(IN_CLOEXEC);
    if (events < 0 || ::inotify_add_watch(events, folder.Path().c_str(), IN_CREATE) < 0) {
      ::_exit(1);
    }
    ::alarm(120);  // ends by itself should the test not get to end it
    (void)!::write(ready[1], "r", 1);
    alignas(inotify_event) char buffer[4096];
    for (;;) {  // ended by the test's SIGKILL
      const ssize_t got = ::read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const int fd = ::open((folder.Path() / event->name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // held until the process ends
      }
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    ::alarm(60);  // a save stuck on the lock ends here, and the test fails
    for (int i = 0; i < 1000; ++i) {
      try {
        game->SaveWhole("game.pak", Bytes(std::to_string(i)));
      } catch (const std::system_error&) {
        // Every name tried was taken: reported as not saved, which is no hang.
      }
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  ::kill(locker, SIGKILL);
  ::waitpid(locker, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a save waited on another process's lock";
  EXPECT_TRUE(folder.Read("game.pak").has_value());
}

}  // namespace
}  // namespace updater
