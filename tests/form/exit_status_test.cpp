// The run's exit code: 0 on every path unless "-start" and "-exit-status" are both given, then
// the documented code of how the check ended (and of a run that ended before its check did).
#include "app/form/exit_status.h"

#include <gtest/gtest.h>

#include "app/form/process_end.h"

namespace updater::form {
namespace {

TEST(ExitStatus, TheCodesAreTheDocumentedOnes) {
  const struct {
    CheckOutcome outcome;
    int wanted;  // the code with the switch
  } cases[] = {
      {CheckOutcome::UpToDate, 0},
      {CheckOutcome::Failed, 1},
      {CheckOutcome::FilesNotSaved, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    EXPECT_EQ(ExitCodeFor(c.outcome, true), c.wanted);
    EXPECT_EQ(ExitCodeFor(c.outcome, false), 0);  // as deployed launchers expect
  }
  EXPECT_EQ(kExitUpToDate, 0);
  EXPECT_EQ(kExitCheckFailed, 1);
  EXPECT_EQ(kExitFilesNotSaved, 2);
}

TEST(ExitStatus, OnlyAnUnattendedRunThatAsksForItTellsTheOutcome) {
  const struct {
    const char* command_line;
    bool wanted;
  } cases[] = {
      {"/games/updater -start -exit-status", true},
      {"/games/updater -exit-status -start", true},
      {"/games/updater x-started -exit-status", true},
      {"/games/updater -exit-status", false},  // the window, closed by the player: 0 as ever
      {"/games/updater -start", false},
      {"/games/updater -start -Exit-Status", false},
      {"/games/updater", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_EQ(ExitStatusWanted(c.command_line), c.wanted);
    // Until a check has ended, a run that ends did not update the game.
    SetExitCodeBeforeTheCheck(c.command_line);
    EXPECT_EQ(ExitCode(), c.wanted ? kExitCheckFailed : 0);
  }
  SetExitCode(0);
}

}  // namespace
}  // namespace updater::form
