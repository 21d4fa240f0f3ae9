/*
 * Checks how the updater reads its settings: the interface language and the numbered server hosts
 * from a configuration file, and two switches from the command line. Config turns a text into a
 * profile, which ReadUiLanguage and ReadServerList then query, while the LoadGameConfig tests pass
 * a path of their own. The switches are looked for in one string, the form that CommandLine
 * returns. Input that is absent or malformed gives no error but a default: Russian and an empty
 * host list.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/command_line.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using test::TempFolder;
using Hosts = std::vector<std::string>;

// A configuration file of the given text, read as the program reads one.
platform::Profile Config(std::string_view text) {
  // Being static, the folder is made on the first call, shared by the later ones and destroyed
  // when the program ends.
  static const TempFolder folder;
  return folder.ProfileOf(text, "Duskrun.cfg");
}

// Section and key names match in any case, but the value does not: "LANGUAGE=engl" selects English
// and "Language=ENGL" does not. Of repeated keys or sections the first one counts, even when the
// first section is empty.
TEST(ReadUiLanguage, OnlyTheFirstFourCharactersExactlyEnglSelectEnglish) {
  // The last text is given with its length, 30, because a plain literal would end at the zero byte
  // inside "en\0gl" and the case would test "en" instead.
  const std::pair<std::string, UiLanguage> cases[] = {
      {"[Game Options]\nLanguage=engl\n", UiLanguage::English},
      {"[Game Options]\nLanguage=english\n", UiLanguage::English},
      {"[Game Options]\nLanguage=Engl\n", UiLanguage::Russian},
      {"[Game Options]\nLanguage=ENGL\n", UiLanguage::Russian},
      {"[Game Options]\nLanguage=eng\n", UiLanguage::Russian},
      {"[Game Options]\nLanguage=en\n", UiLanguage::Russian},
      {"[Game Options]\nLanguage=\n", UiLanguage::Russian},
      {"[Game Options]\nOther=engl\n", UiLanguage::Russian},
      {"[Other]\nLanguage=engl\n", UiLanguage::Russian},
      {"", UiLanguage::Russian},
      // The profile format's own rules.
      {"[game options]\nLANGUAGE=engl\n", UiLanguage::English},
      {"  [ Game Options ]  \n  Language  =  engl  \n", UiLanguage::English},
      // A quoted value that fills the buffer loses one more character: "eng".
      {"[Game Options]\r\nLanguage=\"engl\"\r\n", UiLanguage::Russian},
      {"[Game Options]\rLanguage='engl'\r", UiLanguage::Russian},
      {"[Game Options]\rLanguage='english'\r", UiLanguage::English},
      {"[Game Options]\nLanguage=\"engl'\n", UiLanguage::Russian},
      {"[Game Options]\n;Language=engl\n", UiLanguage::Russian},
      {"[Game Options]\n  ; Language=engl\nLanguage=engl\n", UiLanguage::English},
      {"[Game Options]\n#Language=russ\nLanguage=engl\n", UiLanguage::English},
      {"[Game Options]\nLanguage=russ\nLanguage=engl\n", UiLanguage::Russian},
      {"[Game Options]\nLanguage=russ\n[Game Options]\nLanguage=engl\n", UiLanguage::Russian},
      {"[Game Options]\n[Game Options]\nLanguage=engl\n", UiLanguage::Russian},
      {"Language=engl\n[Game Options]\n", UiLanguage::Russian},
      {"[Game Options] trailing text\nLanguage=engl", UiLanguage::English},
      {"\xEF\xBB\xBF[Other]\n[Game Options]\nLanguage=engl\n", UiLanguage::English},
      {std::string("[Game Options]\nLanguage=en\0gl\n", 30), UiLanguage::Russian},
  };
  for (const auto& [text, language] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadUiLanguage(Config(text)), language);
  }
}

TEST(ReadServerList, ReadsNumberedHostsUntilTheFirstGap) {
  const std::string long_host(300, 'h');
  // The number decides the order, not the place in the file, and a missing or empty entry ends the
  // list: with 0, 1 and 3 present, 3 is never reached. Equal hosts are both kept, "00" is not
  // taken for 0, and a host of 300 characters is cut to 255.
  const std::pair<std::string, Hosts> cases[] = {
      {"[Game Options]\nRemoteHost_0=a\nRemoteHost_1=b\nRemoteHost_3=d\n", {"a", "b"}},
      {"[Game Options]\nRemoteHost_1=b\n", {}},
      {"[Game Options]\nRemoteHost_0=\nRemoteHost_1=b\n", {}},
      {"[Game Options]\nRemoteHost_0=same\nRemoteHost_1=same\n", {"same", "same"}},
      {"[Game Options]\nRemoteHost_1=second\nRemoteHost_0=first\n", {"first", "second"}},
      {"[Game Options]\nRemoteHost_0=" + long_host + "\n", {long_host.substr(0, 255)}},
      {"[Game Options]\nRemoteHost_0 = host ; not a comment # either\n",
       {"host ; not a comment # either"}},
      {"[Game Options]\nremotehost_0=lower\n", {"lower"}},
      {"[Game Options]\nRemoteHost_00=zero\n", {}},
      {std::string("\x01\x02\xFF garbage\n\0\0\0", 14), {}},
  };
  for (const auto& [text, hosts] : cases) {
    // The trace is cut so that the 300-character host does not flood a failure message.
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(ReadServerList(Config(text)), hosts);
  }
}

TEST(ReadServerList, StopsAfterNineHundredNinetyNineHosts) {
  std::string text = "[Game Options]\n";
  // The numbers run without a gap to 1004, past the limit, so only the limit can end the list.
  for (int i = 0; i < 1005; ++i)
    text += "RemoteHost_" + std::to_string(i) + "=h" + std::to_string(i) + "\n";
  const Hosts hosts = ReadServerList(Config(text));
  // An assertion that stops the test here, because back() on an empty vector is undefined. Numbers
  // start at 0, so the 999th host is "h998".
  ASSERT_EQ(hosts.size(), 999u);
  EXPECT_EQ(hosts.back(), "h998");
}

TEST(IsUnattended, StartAnywhereInTheCommandLineCaseCounting) {
  // A plain substring search: "-start" counts inside a longer word or in the program's own folder
  // name, while "- start" fails because the space breaks it.
  const std::pair<const char*, bool> cases[] = {
      {"/games/updater -start", true},
      {"/games/updater x-started", true},
      {"/games/my-start-folder/updater", true},
      {"\"C:\\Games\\updater.exe\" -start", true},
      {"/games/updater -Start", false},
      {"/games/updater /start", false},
      {"/games/updater", false},
      {"/games/updater - start", false},
  };
  for (const auto& [line, unattended] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(IsUnattended(line), unattended);
  }
}

TEST(AsksForExitStatus, ExitStatusAnywhereInTheCommandLineCaseCounting) {
  // The same substring rule for "-exit-status": it may come before or after "-start" or run on
  // into "-exit-statuses", but an underscore or a space within it breaks the match.
  const std::pair<const char*, bool> cases[] = {
      {"/games/updater -start -exit-status", true},
      {"/games/updater -exit-status -start", true},
      {"/games/updater -exit-statuses", true},
      {"/games/my-exit-status/updater -start", true},
      {"\"C:\\Games\\updater.exe\" -start -exit-status", true},
      {"/games/updater -start", false},
      {"/games/updater -start -Exit-Status", false},
      {"/games/updater -start /exit-status", false},
      {"/games/updater -start --exit_status", false},
      {"/games/updater -start -exit- status", false},
  };
  for (const auto& [line, asks] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(AsksForExitStatus(line), asks);
  }
}

TEST(CommandLine, HoldsTheProgramAndItsArguments) {
  const char* const arguments[] = {"/games/updater", "-start", "x"};
  const std::string line = platform::CommandLine(3, arguments);
#ifdef _WIN32
  // The system's own record of this process's command line; the arguments given are not used.
  EXPECT_NE(line.find("core_tests"), std::string::npos) << line;
  EXPECT_EQ(line.find("/games/updater"), std::string::npos) << line;
#else
  // The arguments are joined with single spaces, the program first.
  EXPECT_EQ(line, "/games/updater -start x");
#endif
}

TEST(LoadGameConfig, ReadsTheGivenFileAndAMissingOneAsEmpty) {
  TempFolder game;
  // The lines end in CR LF, so the exact host compared below also shows that no carriage return
  // stays on the value.
  game.Write("Duskrun.cfg", "[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=update.example\r\n");
  const platform::Profile config = LoadGameConfig((game.Path() / "Duskrun.cfg").string());
  EXPECT_EQ(ReadUiLanguage(config), UiLanguage::English);
  EXPECT_EQ(ReadServerList(config), Hosts{"update.example"});

  // A second, empty folder, so the path below has a valid parent but no file.
  TempFolder elsewhere;
  const platform::Profile missing = LoadGameConfig((elsewhere.Path() / "Duskrun.cfg").string());
  EXPECT_EQ(ReadUiLanguage(missing), UiLanguage::Russian);
  EXPECT_TRUE(ReadServerList(missing).empty());
}

// A named pipe would block an open for reading until a writer comes, and nothing else than a
// regular file is a configuration file: each counts as absent, and the start goes on at once.
TEST(LoadGameConfig, ReadsAnythingButARegularFileAsAbsent) {
  TempFolder game;
  const auto folder = game.Path() / "folder.cfg";
  std::filesystem::create_directory(folder);
  std::vector<std::filesystem::path> not_files = {folder};
#ifdef _WIN32
  // Devices: names that every folder has on Windows.
  not_files.insert(not_files.end(), {"NUL", "CON", (game.Path() / "aux.cfg")});
#else
  const auto pipe = game.Path() / "pipe.cfg";
  // Without the pipe its path would just be a missing file and the case would prove nothing, so a
  // failure stops the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // /dev/zero opens at once but never ends, so reading it to the end would not return.
  not_files.insert(not_files.end(), {pipe, "/dev/zero"});
#endif
  for (const auto& path : not_files) {
    SCOPED_TRACE(path.string());
    const platform::Profile config = LoadGameConfig(path.string());
    // The same defaults as for a missing file.
    EXPECT_EQ(ReadUiLanguage(config), UiLanguage::Russian);
    EXPECT_TRUE(ReadServerList(config).empty());
  }
}

}  // namespace
}  // namespace updater
