#include "platform/game_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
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

// The kernel gives up on a ".." that a rename anywhere on the system raced with; such a name must
// still be found, as often as it is asked for, while another thread renames.
TEST_F(GameFolderTest, LinksWithParentStepsAreFoundWhileFilesAreRenamed) {
  folder.Write("data/real.txt", "content");
  std::filesystem::create_symlink("../data/real.txt", folder.Path() / "data/up");
  folder.Write("churn/a", "");
  std::atomic<bool> done = false;
  std::thread renamer([&] {
    const auto a = folder.Path() / "churn/a", b = folder.Path() / "churn/b";
    for (int i = 0; i < 2'000'000 && !done; ++i) {
      std::filesystem::rename(i % 2 ? b : a, i % 2 ? a : b);
    }
  });
  int missed = 0;
  for (int i = 0; i < 20'000; ++i) {
    if (game->OpenForReading("data\\up") == nullptr) ++missed;
  }
  done = true;
  renamer.join();
  EXPECT_EQ(missed, 0);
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
  for (const std::string& name : std::vector<std::string>{
           "absolute\\victim.txt", "relative/victim.txt", "file-link", "up-link", "z:\\" + victim,
           "absolute\\new\\made.txt",
           // The same in other letter cases, found as Wine finds them: still refused.
           "ABSOLUTE\\victim.txt", "Relative/VICTIM.TXT", "File-Link", "UP-LINK", "Z:\\" + victim,
           "Absolute\\New\\made.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(game->OpenForReading(name), nullptr);
    game->MakeFoldersFor(name);
    EXPECT_THROW(game->SaveWhole(name, Bytes("written")), std::system_error);
  }
  EXPECT_EQ(outside.Entries(), Entries{"victim.txt"});
  EXPECT_EQ(outside.Read("victim.txt"), "outside");
}

// Doubled separators and "." name no folder of their own and ".." the one above, as the kernel
// reads such paths, also right after a folder was made.
TEST_F(GameFolderTest, FoldersOfNamesWithDoubledSeparatorsDotsAndDotDots) {
  for (const char* name : {"new\\\\deep//er\\.\\file", "new/./deep/x/../y/f", "./top//file"}) {
    game->MakeFoldersFor(name);
  }
  EXPECT_EQ(folder.Entries(),
            (Entries{"new", "new/deep", "new/deep/er", "new/deep/x", "new/deep/y", "top"}));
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

// Names are found as Wine finds them for the game: the exact spelling when it exists, else the one
// entry that matches without letter case (Windows' case table for UTF-8 names, ASCII letters
// alone for others); with several such entries, the name as it is spelt.
TEST_F(GameFolderTest, NamesAreFoundAsWineFindsThemWhateverTheirLetterCase) {
  folder.Write("data/maps/town.map", "town");
  folder.Write("Readme.txt", "first");
  folder.Write("README.TXT", "second");
  folder.Write(
      "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4.map",
      "cyrillic");                                             // "карта/Город.map", UTF-8
  folder.Write("\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.txt", "yo");  // "ёлка.txt"
  folder.Write("caf\xC3\xA9.txt", "latin-1");                  // "café.txt"
  folder.Write("\xEA\xE0\xF0\xF2\xE0.txt", "windows-1251");    // "карта.txt" in Windows-1251
  folder.Write(
      "stra\xC3\x9F"
      "e.txt",
      "sharp s");                             // "straße.txt"
  folder.Write("\xC4\xB1.txt", "dotless i");  // "ı.txt"
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"data\\maps\\town.map", "town"},
      {"Data\\Maps\\Town.map", "town"},
      {"DATA/MAPS/TOWN.MAP", "town"},
      {"dAtA\\maps/TOWN.map", "town"},
      {"Readme.txt", "first"},  // exact spellings win
      {"README.TXT", "second"},
      {"readme.txt", std::nullopt},  // two entries match only without letter case: none is meant
      {"\xD0\x9A\xD0\x90\xD0\xA0\xD0\xA2\xD0\x90\\\xD0\x93\xD0\x9E\xD0\xA0\xD0\x9E\xD0\x94.MAP",
       "cyrillic"},                                    // "КАРТА\ГОРОД.MAP"
      {"\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90.TXT", "yo"},  // "ЁЛКА.TXT"
      {"CAF\xC3\x89.TXT", "latin-1"},                  // "CAFÉ.TXT"
      {"\xEA\xE0\xF0\xF2\xE0.TXT", "windows-1251"},    // ASCII letters fold
      {"\xCA\xC0\xD0\xD2\xC0.txt", std::nullopt},      // others do not: not UTF-8
      {"STRASSE.txt", std::nullopt},                   // "ß" has no upper case there
      {"STRA\xC3\x9F"
       "E.TXT",
       "sharp s"},
      {"I.txt", std::nullopt},  // nor has "ı"
      {"data\\maps\\town.map\\", std::nullopt},
      {"data\\maps\\TOWN.MAP.bak", std::nullopt},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const auto file = game->OpenForReading(name);
    ASSERT_EQ(file != nullptr, content.has_value());
    if (file == nullptr) continue;
    std::string read(64, '\0');
    read.resize(static_cast<std::size_t>(file->Read(std::as_writable_bytes(std::span(read)))));
    EXPECT_EQ(read, *content);
  }
}

// A save goes through the spelling the folder has: the file is replaced byte for byte, no second
// spelling is made, and new folders go into an existing folder of another letter case.
TEST_F(GameFolderTest, SavesWriteThroughTheSpellingTheFolderHas) {
  folder.Write("data/maps/town.map", "old town");
  folder.Write("Readme.txt", "first");
  folder.Write("README.TXT", "second");
  folder.Write(
      "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4.map",
      "old cyrillic");
  std::filesystem::create_directory(folder.Path() / "Sound");
  const std::string binary(
      "\x00\xFF\r\n\x1A"
      "binary",
      11);
  const std::pair<std::string, std::string> saves[] = {
      {"Data\\Maps\\Town.map", binary},
      {"readme.txt", "third"},  // two spellings already: the name as it is spelt
      {"\xD0\x9A\xD0\x90\xD0\xA0\xD0\xA2\xD0\x90\\\xD0\x93\xD0\x9E\xD0\xA0\xD0\x9E\xD0\x94.MAP",
       "new cyrillic"},
      {"sound\\music\\theme.ogg", "theme"},        // a new folder inside "Sound", not beside it
      {"SOUND\\MUSIC\\Theme.ogg", "theme again"},  // made by this run: found in its spelling
      {"sound\\Music\\effects\\hit.wav", "hit"},
  };
  for (const auto& [name, content] : saves) {
    SCOPED_TRACE(name);
    game->MakeFoldersFor(name);
    game->SaveWhole(name, Bytes(content));
  }
  EXPECT_EQ(folder.Read("data/maps/town.map"), binary);
  EXPECT_EQ(folder.Read("Readme.txt"), "first");
  EXPECT_EQ(folder.Read("README.TXT"), "second");
  EXPECT_EQ(folder.Read("readme.txt"), "third");
  EXPECT_EQ(
      folder.Read(
          "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4.map"),
      "new cyrillic");
  EXPECT_EQ(folder.Read("Sound/music/theme.ogg"), "theme again");
  EXPECT_EQ(folder.Read("Sound/music/effects/hit.wav"), "hit");
  EXPECT_EQ(folder.Entries(),
            (Entries{"README.TXT", "Readme.txt", "Sound", "Sound/music", "Sound/music/effects",
                     "Sound/music/effects/hit.wav", "Sound/music/theme.ogg", "data", "data/maps",
                     "data/maps/town.map", "readme.txt", "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0",
                     "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/"
                     "\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4.map"}));
}

// The listing of a folder is kept for the run, but not past a change another program makes.
TEST_F(GameFolderTest, AFolderChangedByAnotherProgramIsReadAgain) {
  std::filesystem::create_directory(folder.Path() / "data");
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.Path() / "data").c_str(), long_ago, 0), 0);
  EXPECT_EQ(game->OpenForReading("DATA\\File.txt"), nullptr);  // the listing is read here
  folder.Write("data/file.txt", "made by another program");
  const auto file = game->OpenForReading("DATA\\File.txt");
  ASSERT_NE(file, nullptr);
}

// A name of PATH_MAX bytes or more is refused before it is split into components, as the kernel
// refuses it, also where the folder walks names itself; one just under the limit is found.
TEST_F(GameFolderTest, NamesOverThePathLimitAreRefusedOnEveryWay) {
  folder.Write("file.txt", "content");
  std::string dots;  // "././.../": what the walk takes apart and the kernel counts
  for (int i = 0; i < 2043; ++i) dots += "./";
  const std::string longest = dots + "/file.txt";
  const std::string over = dots + "//file.txt";
  ASSERT_EQ(longest.size(), static_cast<std::size_t>(PATH_MAX - 1));
  EXPECT_NE(game->OpenForReading(longest), nullptr);
  game->SaveWhole(longest, Bytes("new"));
  EXPECT_EQ(folder.Read("file.txt"), "new");

  EXPECT_EQ(game->OpenForReading(over), nullptr);
  EXPECT_THROW(game->SaveWhole(over, Bytes("newer")), std::system_error);

  std::string huge;  // 16 MiB of components: refused at once, never held apart
  huge.reserve(16 << 20);
  while (huge.size() < (16u << 20)) huge += "d/";
  huge += "file.txt";
  EXPECT_EQ(game->OpenForReading(huge), nullptr);
  game->MakeFoldersFor(huge);
  EXPECT_THROW(game->SaveWhole(huge, Bytes("newer")), std::system_error);
  EXPECT_EQ(folder.Entries(), Entries{"file.txt"});
  EXPECT_EQ(folder.Read("file.txt"), "new");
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
