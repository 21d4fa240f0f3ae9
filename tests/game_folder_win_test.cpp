// The Windows game folder: read-only files, devices, links out of the folder, and the temporary
// files of a save. The conditions are made with the system's own calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/checksum.h"
#include "common/file_checksum.h"
#include "platform/device_name_win.h"
#include "platform/game_folder.h"
#include "platform/rename_into_place_win.h"
#include "platform/temporary_files_win.h"
#include "platform/windows_api.h"
#include "tests/support/game_folder_fixture.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using platform::TemporaryName;
using test::Bytes;
using test::Entries;
using test::TempFolder;

class WindowsGameFolderTest : public test::GameFolderFixture {
 protected:
  std::string PathOf(const std::string& name) const { return (folder.Path() / name).string(); }
};

TEST_F(WindowsGameFolderTest, AReadOnlyFileStaysAsItIs) {
  folder.Write("config.ini", "the player's settings");
  ASSERT_TRUE(::SetFileAttributesA(PathOf("config.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(game->SaveWhole("config.ini", Bytes("new")), std::system_error);
  EXPECT_EQ(folder.Read("config.ini"), "the player's settings");
  EXPECT_EQ(folder.Entries(), Entries{"config.ini"});
  ::SetFileAttributesA(PathOf("config.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsGameFolderTest, ReplacesWholeAndKeepsTheHiddenAttribute) {
  folder.Write("data/game.pak", "old");
  ASSERT_TRUE(::SetFileAttributesA(PathOf("data/game.pak").c_str(), FILE_ATTRIBUTE_HIDDEN));
  game->SaveWhole("data/game.pak", Bytes("new content"));
  EXPECT_EQ(folder.Read("data/game.pak"), "new content");
  EXPECT_NE(::GetFileAttributesA(PathOf("data/game.pak").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(folder.Entries(), (Entries{"data", "data/game.pak"}));
}

// The rename that puts a file in place carries its name after a fixed part: names shorter than
// that part's padding are saved too.
TEST_F(WindowsGameFolderTest, NamesOfOneOrTwoLettersAreSaved) {
  for (const char* name : {"x", "xy", "d\\z"}) {
    SCOPED_TRACE(name);
    game->MakeFoldersFor(name);
    game->SaveWhole(name, Bytes(name));
  }
  EXPECT_EQ(folder.Read("x"), "x");
  EXPECT_EQ(folder.Read("xy"), "xy");
  EXPECT_EQ(folder.Read("d/z"), "d\\z");
  EXPECT_EQ(folder.Entries(), (Entries{"d", "d/z", "x", "xy"}));
}

// A file that another program holds without sharing cannot be replaced: the save fails, the old
// file stays, and the temporary file is gone.
TEST_F(WindowsGameFolderTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  folder.Write("game.exe", "running");
  platform::UniqueHandle held(::CreateFileA(PathOf("game.exe").c_str(), GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.Valid());
  EXPECT_THROW(game->SaveWhole("game.exe", Bytes("update")), std::system_error);
  held.Close();
  EXPECT_EQ(folder.Read("game.exe"), "running");
  EXPECT_EQ(folder.Entries(), Entries{"game.exe"});
}

// Names the system would open as a device or a data stream are never opened: the check counts
// them as missing, their save fails, no folder is made for them. Names that only look alike are
// files like any other.
TEST_F(WindowsGameFolderTest, DeviceAndStreamNamesAreNeverOpened) {
  for (const char* name : {"NUL",
                           "nul",
                           "CON",
                           "con.txt",
                           "Aux.tar.gz",
                           "PRN",
                           "com1",
                           "COM9.log",
                           "lpt1",
                           "LPT9",
                           "CONIN$",
                           "conout$.txt",
                           "CON .txt",
                           "con ",
                           "data\\COM1",
                           "data/aux/file.txt",
                           "nul\\file.txt",
                           "Lpt5\\x\\y.dat",
                           "readme.txt:x",
                           "readme.txt::$DATA",
                           "data:x\\file.txt",
                           "a:b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(game->OpenForReading(name), nullptr);
    game->MakeFoldersFor(name);
    EXPECT_THROW(game->SaveWhole(name, Bytes("x")), std::system_error);
  }
  EXPECT_TRUE(folder.Entries().empty());

  for (const char* name : {"console.txt", "COM10", "com0", "LPT", "nul_file.txt", "CONIN",
                           "auxiliary\\x.txt", "xcon", "prn-notes.txt", "data\\com1x\\f"}) {
    SCOPED_TRACE(name);
    game->MakeFoldersFor(name);
    game->SaveWhole(name, Bytes(name));
    const auto file = game->OpenForReading(name);
    EXPECT_NE(file, nullptr);
  }
}

// Windows counts the superscript digits of its Western code pages as digits of COM and LPT
// ports; the names reach this test decoded, whatever the code page of the run.
TEST(DeviceNames, SuperscriptDigitsNamePortsOthersDoNot) {
  EXPECT_TRUE(platform::NamesDeviceOrStream(L"COM\u00B9"));
  EXPECT_TRUE(platform::NamesDeviceOrStream(L"data\\lpt\u00B3.txt"));
  EXPECT_TRUE(platform::NamesDeviceOrStream(L"Com\u00B2"));
  EXPECT_FALSE(platform::NamesDeviceOrStream(L"COM\u2074"));  // superscript four: no port
  EXPECT_FALSE(platform::NamesDeviceOrStream(L"COM\u2116"));  // "№", byte B9 of Windows-1251
  EXPECT_FALSE(platform::NamesDeviceOrStream(L"\u0421ON"));   // a Cyrillic "С"
}

// A helper program built beside this test, in a process of its own that reads its standard input
// until it ends: save_in_progress.exe (another run in the middle of a save) or hold_file.exe
// (another program holding a file open).
class HelperProcess {
 public:
  HelperProcess(const wchar_t* program_name, const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!::CreatePipe(&input_read, &input_write, &inherited, 0)) return;
    const platform::UniqueHandle child_input(input_read);
    input_.Reset(input_write);
    if (!::CreatePipe(&output_read, &output_write, &inherited, 0)) return;
    const platform::UniqueHandle child_output(output_write);
    output_.Reset(output_read);
    ::SetHandleInformation(input_.Get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_.Get(), HANDLE_FLAG_INHERIT, 0);

    std::wstring program(MAX_PATH, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    program = std::filesystem::path(program).replace_filename(program_name).wstring();
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input.Get();
    startup.hStdOutput = child_output.Get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
      return;
    }
    ::CloseHandle(started.hThread);
    process_.Reset(started.hProcess);
    id_ = started.dwProcessId;
  }
  ~HelperProcess() {
    if (process_.Valid()) ::TerminateProcess(process_.Get(), 1);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  DWORD Id() const { return id_; }

  // What it says until its first line ends ("saving" once its save is under way, "holding" once
  // it holds its file), or until it ends.
  std::string FirstLine() {
    std::string line;
    char byte = 0;
    DWORD got = 0;
    while (line.find('\n') == std::string::npos &&
           ::ReadFile(output_.Get(), &byte, 1, &got, nullptr) && got == 1) {
      line += byte;
    }
    return line;
  }

  // Ends it as closing the window during a check ends the process.
  void CloseWindow() { input_.Close(); }
  // Ends its input and waits for it to end (hold_file then lets its file go): whether it ended
  // within a minute.
  bool LetGo() {
    input_.Close();
    return Ended();
  }
  // Ends it from outside, as a player's task manager does.
  void Kill() { ::TerminateProcess(process_.Get(), 1); }
  // Whether it has ended, within a minute.
  bool Ended() { return ::WaitForSingleObject(process_.Get(), 60'000) == WAIT_OBJECT_0; }

 private:
  platform::UniqueHandle input_;
  platform::UniqueHandle output_;
  platform::UniqueHandle process_;
  DWORD id_ = 0;
};

// A run that ends during a save, however it ends, leaves the old file and no temporary file.
// While it lives, the sweep of another run leaves its temporary file alone and removes the ones
// nobody holds, whatever process id their names carry: this process's, and the live run's own.
TEST(WindowsGameFolderRuns, ARunEndedInMidSaveLeavesNothingAndALiveOneKeepsItsFile) {
  struct Ending {
    const char* how;
    bool killed;
  };
  for (const Ending ending :
       {Ending{"closed as the window closes", false}, Ending{"killed", true}}) {
    SCOPED_TRACE(ending.how);
    const TempFolder folder;
    folder.Write("maps/town.map", "the player's good file");
    HelperProcess run(L"save_in_progress.exe",
                      L"\"" + folder.Path().wstring() + L"\" maps\\town.map");
    ASSERT_EQ(run.FirstLine(), "saving\n");
    const Entries saving = folder.Entries();
    ASSERT_EQ(saving.size(), 3u) << ::testing::PrintToString(saving);
    const std::string held = saving[1];
    ASSERT_EQ(held.rfind("maps/.updater-", 0), 0u) << held;

    folder.Write("maps/" + TemporaryName(::GetCurrentProcessId(), 0xffff), "left, with this id");
    folder.Write("maps/" + TemporaryName(run.Id(), 0xffff), "left, with the live run's id");
    folder.Game()->SaveWhole("maps\\city.map", Bytes("map"));
    EXPECT_EQ(folder.Entries(), (Entries{"maps", held, "maps/city.map", "maps/town.map"}));

    if (ending.killed) {
      run.Kill();
    } else {
      run.CloseWindow();
    }
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(folder.Read("maps/town.map"), "the player's good file");
    EXPECT_EQ(folder.Entries(), (Entries{"maps", "maps/city.map", "maps/town.map"}));
  }
}

// Another program holds the old file while a save puts the new one in place, as a scanner or an
// indexer does for a moment. A hold that ends while the save tries again lets the new file in; one
// that outlasts the tries leaves the old file and no temporary file. A reader that shares deletion
// does not stop a replace with POSIX semantics, where the system offers them; the plain rename,
// taken where it does not, is tried too.
TEST(WindowsGameFolderHolds, AHeldFileIsReplacedOnARetryOrLeftWhole) {
  namespace rename = platform::rename_for_tests;
  {
    const TempFolder probe;  // the first replace learns whether POSIX semantics are offered
    probe.Write("a", "old");
    probe.Game()->SaveWhole("a", Bytes("new"));
  }
  const bool posix = !rename::PosixSemanticsRefused();
  constexpr DWORD kNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD kAll = kNoDelete | FILE_SHARE_DELETE;
  constexpr int kTries = 6;  // the retries of a replace before it is given up
  struct Case {
    const char* what;
    DWORD sharing;
    int let_go_after;  // the retry after which the holder lets go; 0: it holds on
    bool plain_rename_only;
    bool replaced;
  };
  const Case cases[] = {
      {"no sharing, let go at the first retry", 0, 1, false, true},
      {"read sharing, let go at the third retry", FILE_SHARE_READ, 3, false, true},
      {"read and write sharing, let go at the first retry, plain rename", kNoDelete, 1, true, true},
      {"no sharing, held on", 0, 0, false, false},
      {"read sharing, held on, plain rename", FILE_SHARE_READ, 0, true, false},
      {"all sharing, held on", kAll, 0, false, posix},
      {"all sharing, held on, plain rename", kAll, 0, true, false},
  };
  for (const Case& held : cases) {
    SCOPED_TRACE(held.what);
    const TempFolder folder;
    folder.Write("data/world.pak", "the old world");
    HelperProcess holder(L"hold_file.exe", L"\"" + (folder.Path() / "data/world.pak").wstring() +
                                               L"\" " + std::to_wstring(held.sharing));
    ASSERT_EQ(holder.FirstLine(), "holding\n");
    // Held without read sharing, it cannot be read for the comparison: it counts as missing, so
    // it is fetched, and its save fares as any other held file's.
    EXPECT_EQ(folder.Game()->OpenForReading("data\\world.pak") == nullptr,
              (held.sharing & FILE_SHARE_READ) == 0);
    int retries = 0;
    bool let_go = false;
    rename::UsePlainRenameOnly(held.plain_rename_only);
    rename::OnRetry([&](int attempt) {
      retries = attempt;
      if (attempt == held.let_go_after) let_go = holder.LetGo();
    });
    bool saved = true;
    try {
      folder.Game()->SaveWhole("data\\world.pak", Bytes("the new world"));
    } catch (const std::system_error&) {
      saved = false;
    }
    rename::OnRetry({});
    rename::UsePlainRenameOnly(false);
    EXPECT_EQ(saved, held.replaced);
    if (held.let_go_after != 0) {
      EXPECT_TRUE(let_go);
      EXPECT_EQ(retries, held.let_go_after);
    } else {
      EXPECT_EQ(retries, held.replaced ? 0 : kTries);
      ASSERT_TRUE(holder.LetGo());
    }
    EXPECT_EQ(folder.Read("data/world.pak"), held.replaced ? "the new world" : "the old world");
    EXPECT_EQ(folder.Entries(), (Entries{"data", "data/world.pak"}));
  }
}

// A leftover that nobody holds goes with the next save into its folder, whatever process id its
// name carries (under Wine each fresh wineserver hands out the same ids): also this process's own.
// A save that this process has open there stays through another run's sweep, and goes when it is
// dropped.
TEST_F(WindowsGameFolderTest, LeftoversGoWhateverIdTheirNamesCarry) {
  const unsigned long own = ::GetCurrentProcessId();
  for (const std::string& name :
       {TemporaryName(own, 0), TemporaryName(own, 0xffff), TemporaryName(0x7ffffffc, 1)}) {
    folder.Write("maps/" + name, "left by an ended run");
  }
  folder.Write("maps/town.map", "old");
  auto open = game->BeginSave("maps\\town.map");
  open->Append(Bytes("new"));
  const Entries saving = folder.Entries();
  ASSERT_EQ(saving.size(), 3u) << ::testing::PrintToString(saving);
  const std::string held = saving[1];
  ASSERT_EQ(held.rfind("maps/.updater-", 0), 0u) << held;

  folder.Game()->SaveWhole("maps\\city.map", Bytes("map"));
  EXPECT_EQ(folder.Entries(), (Entries{"maps", held, "maps/city.map", "maps/town.map"}));
  open.reset();
  EXPECT_EQ(folder.Read("maps/town.map"), "old");
  EXPECT_EQ(folder.Entries(), (Entries{"maps", "maps/city.map", "maps/town.map"}));
}

// Each folder is swept once per run, at its first save: a later save into it does not look again,
// and another folder gets its own sweep.
TEST_F(WindowsGameFolderTest, EachFolderIsSweptOncePerRun) {
  const std::string ended = ".updater-7ffffffc-1.tmp";  // no process has such an id
  folder.Write("maps/" + ended, "left before this run");
  game->SaveWhole("maps\\town.map", Bytes("map"));
  folder.Write("maps/" + ended, "left after the folder's sweep");
  folder.Write("sounds/" + ended, "left before this run");
  game->SaveWhole("maps\\city.map", Bytes("map"));
  game->SaveWhole("sounds\\a.wav", Bytes("wav"));
  EXPECT_EQ(folder.Entries(), (Entries{"maps", "maps/" + ended, "maps/city.map", "maps/town.map",
                                       "sounds", "sounds/a.wav"}));
  // The next run sweeps again.
  const platform::GameFolder next_run = platform::GameFolder::At(folder.Path().string());
  next_run.SaveWhole("maps\\town.map", Bytes("map 2"));
  EXPECT_EQ(folder.Entries(),
            (Entries{"maps", "maps/city.map", "maps/town.map", "sounds", "sounds/a.wav"}));
}

// Only the exact form a save makes is ever removed, and never a name the server lists, also where
// the process in it has ended.
TEST_F(WindowsGameFolderTest, TheSweepLeavesOtherFormsAndListedNames) {
  const Entries kept = {"maps/.updater-0x7ffffffc-1.tmp",  // not the form made
                        "maps/.updater-07ffffffc-1.tmp",   // a leading zero: neither
                        "maps/.updater-7ffffffc-2.tmp"};   // listed by the server
  for (const auto& name : kept) folder.Write(name, "someone's");
  folder.Write("maps/.updater-7ffffffc-1.tmp", "left by a killed run");
  game->KeepListedName("maps\\.UPDATER-7FFFFFFC-2.TMP");
  game->SaveWhole("maps\\town.map", Bytes("map"));
  Entries expected = {"maps"};
  expected.insert(expected.end(), kept.begin(), kept.end());
  expected.push_back("maps/town.map");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Entries(), expected);
}

// A target whose full path just fits the 260-character limit of the ANSI calls (so that the
// direct write could save it) is saved, although its temporary file's name is longer than its own.
TEST_F(WindowsGameFolderTest, ATargetAtThePathLimitIsSaved) {
  char root[MAX_PATH];
  const DWORD root_length =
      ::GetFullPathNameA(folder.Path().string().c_str(), MAX_PATH, root, nullptr);
  ASSERT_GT(root_length, 0u);
  ASSERT_LT(root_length, 200u);
  // Folders up to 247 characters (the most a folder may have), in parts of at most 60, then a
  // file name of 11.
  const std::size_t folders_length = 247 - root_length - 1;
  const std::size_t parts = (folders_length + 1 + 60) / 61;
  const std::size_t letters = folders_length - (parts - 1);
  std::string relative;
  for (std::size_t part = 0; part < parts; ++part) {
    if (part > 0) relative += '\\';
    relative += std::string(letters / parts + (part < letters % parts ? 1 : 0), 'd');
  }
  ASSERT_EQ(root_length + 1 + relative.size(), 247u);
  const std::string name = relative + "\\" + std::string(11, 'f');
  ASSERT_EQ(root_length + 1 + name.size(), std::size_t{MAX_PATH - 1});
  game->MakeFoldersFor(name);
  // The direct write of the same name works: the target is within the limit.
  const std::string full = std::string(root) + "\\" + name;
  platform::UniqueHandle direct(::CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(direct.Valid()) << ::GetLastError();
  direct.Close();
  game->SaveWhole(name, Bytes("at the limit"));
  std::string generic = name;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  EXPECT_EQ(folder.Read(generic), "at the limit");
}

// A save holds the folder that it writes into until the file is in place: meanwhile nobody can
// remove or rename that folder (nor put a link in its place), and a folder that takes its path
// later gets nothing.
TEST_F(WindowsGameFolderTest, AnOpenSaveHoldsItsFolder) {
  folder.Write("maps/town/town.map", "old");
  auto save = game->BeginSave("maps\\town\\town.map");
  save->Append(Bytes("new"));
  const auto open_to_delete = [&](const std::string& name) {
    return platform::UniqueHandle(::CreateFileA(
        PathOf(name).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  EXPECT_FALSE(open_to_delete("maps\\town").Valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileA(PathOf("maps\\town").c_str(), PathOf("maps\\moved").c_str()));
  // A folder further up may move where the system allows it (Wine does), and a new folder then
  // take the old path.
  const bool parent_moved = ::MoveFileA(PathOf("maps").c_str(), PathOf("moved").c_str());
  if (parent_moved) {
    ASSERT_TRUE(::CreateDirectoryA(PathOf("maps").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA(PathOf("maps\\town").c_str(), nullptr));
  }
  bool saved = true;
  try {
    save->Commit();
  } catch (const std::system_error&) {
    saved = false;
  }
  save.reset();
  const std::string held = parent_moved ? "moved\\town" : "maps\\town";
  EXPECT_TRUE(open_to_delete(held).Valid()) << "the folder is let go with the save";
  if (parent_moved) {
    // Nothing reaches the folder that took the old path. Wine keeps the path that each handle
    // was opened by and moves and removes by it, so there the save fails, and its temporary file
    // stays for the sweep of a later run.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path() / "maps" / "town"));
    EXPECT_EQ(folder.Read("moved/town/town.map"), saved ? "new" : "old");
  } else {
    EXPECT_TRUE(saved);
    EXPECT_EQ(folder.Read("maps/town/town.map"), "new");
    EXPECT_EQ(folder.Entries(), (Entries{"maps", "maps/town", "maps/town/town.map"}));
  }
}

// A link inside the folder that leads out of it: nothing behind it is read, written or made.
TEST_F(WindowsGameFolderTest, ALinkOutOfTheFolderIsAWall) {
  TempFolder outside;
  outside.Write("victim.txt", "outside");
  std::error_code error;
  std::filesystem::create_directory_symlink(outside.Path(), folder.Path() / "link", error);
  if (error) GTEST_SKIP() << "this system makes no folder links here: " << error.message();
  EXPECT_EQ(game->OpenForReading("link\\victim.txt"), nullptr);
  EXPECT_THROW(game->SaveWhole("link\\victim.txt", Bytes("overwritten")), std::system_error);
  game->MakeFoldersFor("link\\made\\file.txt");
  EXPECT_THROW(game->SaveWhole("link\\made\\file.txt", Bytes("x")), std::system_error);
  EXPECT_EQ(outside.Read("victim.txt"), "outside");
  EXPECT_EQ(outside.Entries(), Entries{"victim.txt"});
}

// A link that stays inside is followed, for reading and for writing: the link stays a link.
TEST_F(WindowsGameFolderTest, ALinkInsideTheFolderIsWrittenThrough) {
  folder.Write("real/file.txt", "old");
  std::error_code error;
  std::filesystem::create_directory_symlink(folder.Path() / "real", folder.Path() / "alias", error);
  if (error) GTEST_SKIP() << "this system makes no folder links here: " << error.message();
  ASSERT_NE(game->OpenForReading("alias\\file.txt"), nullptr);
  game->SaveWhole("alias\\file.txt", Bytes("new"));
  EXPECT_EQ(folder.Read("real/file.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "alias"));
}

// Folders of at most 60 letters, separated by "\\", that take exactly `length` characters (at
// least 1) in all.
std::string FolderChain(std::size_t length, char letter) {
  const std::size_t parts = (length + 61) / 61;
  const std::size_t letters = length - (parts - 1);
  std::string chain;
  for (std::size_t part = 0; part < parts; ++part) {
    if (part > 0) chain += '\\';
    chain += std::string(letters / parts + (part < letters % parts ? 1 : 0), letter);
  }
  return chain;
}

// A game folder whose own path has 200 characters, below the limit of 260 as a working folder's
// must be, so that its files' full paths go past the limit with names of 60 characters and more.
class LongPathGameFolderTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kRootLength = 200;

  LongPathGameFolderTest() {
    const std::string outer_path = outer.Path().string();
    root = outer_path + "\\" + FolderChain(kRootLength - outer_path.size() - 1, 'g');
    std::filesystem::create_directories(root);
    game = platform::GameFolder::At(root);
  }

  void SetUp() override {
    ASSERT_EQ(root.size(), kRootLength);
    ASSERT_TRUE(game.has_value());
  }

  std::filesystem::path PathOf(const std::string& name) const { return root + "\\" + name; }
  static void Write(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  static std::optional<std::string> Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in a folder, sorted (the C runtime's listing stops at the path limit).
  static Entries NamesIn(const std::string& folder) {
    Entries names;
    const std::wstring pattern = L"\\\\?\\" + std::filesystem::path(folder).wstring() + L"\\*";
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = std::filesystem::path(entry.cFileName).string();
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the check reads of the listed file for its comparison.
  std::optional<std::uint32_t> ChecksumRead(const std::string& name) const {
    const auto file = game->OpenForReading(name);
    if (!file) return std::nullopt;
    return ChecksumOfFile(*file);
  }
  static std::uint32_t ChecksumOf(std::string_view content) { return FileChecksum(Bytes(content)); }

  const TempFolder outer;
  std::string root;
  std::optional<platform::GameFolder> game;
};

// Saved, read back for the comparison and replaced, at 261, 285 and 404 characters in all; the
// folders on the way are made.
TEST_F(LongPathGameFolderTest, FilesPastThePathLimitAreSavedReadBackAndReplaced) {
  const std::string deep = FolderChain(150, 'd');
  const std::string names[] = {
      "sub\\" + std::string(56, 'f'),
      std::string(80, 'f') + ".pak",
      deep + "/" + std::string(48, 'f') + ".pak",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(std::to_string(kRootLength + 1 + name.size()) + " characters");
    ASSERT_GT(kRootLength + 1 + name.size(), std::size_t{MAX_PATH});
    game->MakeFoldersFor(name);
    game->SaveWhole(name, Bytes("first"));
    EXPECT_EQ(Read(PathOf(name)), "first");
    EXPECT_EQ(ChecksumRead(name), ChecksumOf("first"));
    game->SaveWhole(name, Bytes("second"));
    EXPECT_EQ(Read(PathOf(name)), "second");
    EXPECT_EQ(ChecksumRead(name), ChecksumOf("second"));
  }
  // No temporary file is left.
  EXPECT_EQ(NamesIn(root),
            (Entries{deep.substr(0, deep.find('\\')), std::string(80, 'f') + ".pak", "sub"}));
  EXPECT_EQ(NamesIn(root + "\\sub"), Entries{std::string(56, 'f')});
  EXPECT_EQ(NamesIn(root + "\\" + deep), Entries{std::string(48, 'f') + ".pak"});
}

// A name that climbs out of the folder reaches nothing there, also where the file it would reach
// lies past the path limit.
TEST_F(LongPathGameFolderTest, ANameThatClimbsOutIsStillRefused) {
  const std::filesystem::path parent = std::filesystem::path(root).parent_path();
  const std::string beside = "beside-" + std::string(130, 'o') + ".txt";
  Write(parent / beside, "outside");
  ASSERT_GT(parent.string().size() + 1 + beside.size(), std::size_t{MAX_PATH});
  const std::string deep = FolderChain(150, 'd');
  game->MakeFoldersFor(deep + "\\file");
  std::string deep_climb = deep;
  for (std::size_t level = 0;
       level <= static_cast<std::size_t>(std::count(deep.begin(), deep.end(), '\\')) + 1; ++level) {
    deep_climb += "\\..";
  }
  for (const std::string& climb : {std::string(".."), std::string("sub/../.."), deep_climb}) {
    const std::string name = climb + "\\" + beside;
    SCOPED_TRACE(name.substr(0, 40));
    EXPECT_EQ(game->OpenForReading(name), nullptr);
    EXPECT_THROW(game->SaveWhole(name, Bytes("overwritten")), std::system_error);
    game->MakeFoldersFor(climb + "\\made-" + std::string(100, 'm') + "\\file");
  }
  EXPECT_EQ(Read(parent / beside), "outside");
  std::vector<std::string> beside_root;
  for (const auto& entry : std::filesystem::directory_iterator(parent)) {
    beside_root.push_back(entry.path().filename().string());
  }
  std::sort(beside_root.begin(), beside_root.end());
  EXPECT_EQ(beside_root, (Entries{beside, std::filesystem::path(root).filename().string()}));
}

// The full path, as the system's code page spells it and with its terminating zero, may take up
// to GameFolder::kFullPathLimit bytes for its folders to be made; one more and none is.
TEST_F(LongPathGameFolderTest, FoldersAreMadeUpToTheFullPathLimit) {
  constexpr std::size_t kLimit = platform::GameFolder::kFullPathLimit;
  struct Case {
    std::size_t full_length;  // without the terminating zero
    char letter;
    bool made;
  };
  for (const Case& c : {Case{kLimit - 1, 'a', true}, Case{kLimit, 'b', false}}) {
    SCOPED_TRACE(c.full_length);
    const std::string folders = FolderChain(c.full_length - kRootLength - 1 - 2, c.letter);
    const std::string name = folders + "\\f";
    ASSERT_EQ(kRootLength + 1 + name.size(), c.full_length);
    game->MakeFoldersFor(name);
    EXPECT_EQ(std::filesystem::is_directory(PathOf(folders)), c.made);
    EXPECT_EQ(std::filesystem::exists(PathOf(folders.substr(0, folders.find('\\')))), c.made);
  }
}

// What held within the limit holds past it: a replaced file keeps its hidden and system
// attributes, and a run killed in the middle of a save leaves the old file and nothing else.
TEST_F(LongPathGameFolderTest, AttributesAndKilledRunsPastThePathLimit) {
  const std::string folder = FolderChain(150, 'd');
  const std::string leaf = std::string(48, 'f') + ".pak";
  const std::string name = folder + "\\" + leaf;
  const std::wstring unlimited = L"\\\\?\\" + PathOf(name).wstring();
  Write(PathOf(name), "the player's good file");
  ASSERT_TRUE(
      ::SetFileAttributesW(unlimited.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  game->SaveWhole(name, Bytes("new"));
  EXPECT_EQ(Read(PathOf(name)), "new");
  const DWORD attributes = ::GetFileAttributesW(unlimited.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});

  HelperProcess run(L"save_in_progress.exe", L"\"" + std::filesystem::path(root).wstring() +
                                                 L"\" " + std::filesystem::path(name).wstring());
  ASSERT_EQ(run.FirstLine(), "saving\n");
  EXPECT_EQ(NamesIn(root + "\\" + folder).size(), 2u) << "the run's temporary file beside it";
  run.Kill();
  ASSERT_TRUE(run.Ended());
  EXPECT_EQ(Read(PathOf(name)), "new");
  EXPECT_EQ(NamesIn(root + "\\" + folder), Entries{leaf});
}

// A save into a folder past the path limit sweeps the leftovers there as anywhere.
TEST_F(LongPathGameFolderTest, LeftoversPastThePathLimitAreSwept) {
  const std::string folder = FolderChain(150, 'd');
  const std::string leftover = folder + "\\" + TemporaryName(0x7ffffffc, 1);
  Write(PathOf(leftover), "left by an ended run");
  ASSERT_TRUE(Read(PathOf(leftover)));
  game->SaveWhole(folder + "\\town.map", Bytes("map"));
  EXPECT_EQ(Read(PathOf(folder + "\\town.map")), "map");
  EXPECT_FALSE(Read(PathOf(leftover))) << "the leftover stays";
}

// The working folder with a character that the system's code page has no form for: names are
// resolved against it as the system holds it, also past the path limit.
TEST(LongPathWorkingFolder, ACharacterOutsideTheCodePageIsNoObstacle) {
  const TempFolder outer;
  std::wstring root = outer.Path().wstring() + L"\\\u4e2d\u6587";  // not in 1251 nor 1252
  root += L"\\" + std::filesystem::path(FolderChain(200 - root.size() - 1, 'g')).wstring();
  std::filesystem::create_directories(root);
  std::wstring previous(32768, L'\0');
  previous.resize(::GetCurrentDirectoryW(static_cast<DWORD>(previous.size()), previous.data()));
  ASSERT_TRUE(::SetCurrentDirectoryW(root.c_str())) << ::GetLastError();
  const platform::GameFolder game = platform::GameFolder::Working();
  const std::string name = FolderChain(100, 'd') + "\\" + std::string(100, 'f');
  game.MakeFoldersFor(name);
  game.SaveWhole(name, Bytes("saved"));
  game.SaveWhole(name, Bytes("saved again"));
  const auto file = game.OpenForReading(name);
  ::SetCurrentDirectoryW(previous.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ChecksumOfFile(*file), FileChecksum(Bytes("saved again")));
  std::ifstream in(std::filesystem::path(root) / name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved again");
}

}  // namespace
}  // namespace updater
