// Which command lines ask for the version: the program and `--version` alone, nothing else.
#include "version/version_request.h"

#include <gtest/gtest.h>

#include <vector>

#include "project_version.h"

namespace updater {
namespace {

// Each row is checked on its own, and a mismatch doesn't stop the loop, so one run reports every
// failing command line.
TEST(VersionRequest, OnlyTheFlagAloneAsks) {
  struct Case {
    std::vector<const char*> argv;
    bool asks;
  };
  const Case cases[] = {
      {{"updater", "--version"}, true},
      {{"/opt/game/updater.exe", "--version"}, true},
      {{"updater"}, false},
      {{"updater", "-start"}, false},
      {{"updater", "--version", "-start"}, false},
      {{"updater", "-start", "--version"}, false},
      {{"updater", "--versions"}, false},
      {{"updater", "-version"}, false},
      {{"updater", "--VERSION"}, false},
      {{"updater", ""}, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* argument : c.argv) line += std::string(argument) + ' ';
    // The vector holds no null pointer after its last argument, unlike the argv of main, so
    // AsksForVersion must stay within the count it is given.
    EXPECT_EQ(AsksForVersion(static_cast<int>(c.argv.size()), c.argv.data()), c.asks) << line;
  }
}

TEST(VersionRequest, TheLineNamesTheProgramAndTheProjectVersion) {
  // The expected text is built from UPDATER_VERSION_TEXT, so a new version needs no edit here; the
  // newline is part of the result.
  EXPECT_EQ(VersionLine("update-server"),
            std::string("update-server ") + UPDATER_VERSION_TEXT + "\n");
  EXPECT_EQ(VersionLine("updater"), std::string("updater ") + UPDATER_VERSION_TEXT + "\n");
}

TEST(VersionRequest, TheUpdatersLineNamesItsDefaultHost) {
  EXPECT_EQ(
      UpdaterVersionLine("updates.example.com"),
      std::string("updater ") + UPDATER_VERSION_TEXT + " (default host: updates.example.com)\n");
}

}  // namespace
}  // namespace updater
