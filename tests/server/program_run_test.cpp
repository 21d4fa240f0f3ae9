// The runner the server tests start programs with: what it reports of a program's end and output,
// and that a program which floods a pipe or hangs cannot hang the test.
#include "tests/server/program_run.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace updater::test {
namespace {

std::vector<std::string> Shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(ProgramRunTest, ReportsHowTheProgramEnded) {
  const struct {
    const char* what;
    std::vector<std::string> argv;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", Shell("exit 0"), 0, 0},
      {"exit 3", Shell("exit 3"), 3, 0},
      {"ended by SIGTERM", Shell("kill -TERM $$"), -1, SIGTERM},
      {"a program exec cannot start", {"/nonexistent/program"}, 127, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunProgram(c.argv);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.signal, c.signal);
  }
}

// More than a pipe holds on stderr before stdout says anything, and the other way round: a
// runner that read one pipe to its end first would wait forever on the other.
TEST(ProgramRunTest, KeepsBothOutputsWhateverOrderTheyFillIn) {
  for (const auto& [first, second] : {std::pair{"2", "1"}, std::pair{"1", "2"}}) {
    SCOPED_TRACE(std::string("first to ") + first);
    const ProgramRun run = RunProgram(Shell(std::string("head -c 1000000 /dev/zero >&") + first +
                                            "; head -c 300000 /dev/zero >&" + second));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.size(), first == std::string("1") ? 1'000'000u : 300'000u);
    EXPECT_EQ(run.err.size(), first == std::string("2") ? 1'000'000u : 300'000u);
  }
}

TEST(ProgramRunTest, RunsThroughTheCommandGiven) {
  const ProgramRun run =
      RunProgram({"/bin/echo", "b"}, {.through = {"/bin/echo", "a"}, .descriptors = std::nullopt});
  EXPECT_EQ(run.out, "a /bin/echo b\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// A program that stops itself never ends: it is killed at the limit, and says so.
TEST(ProgramRunTest, KillsAProgramThatOutlivesItsLimit) {
  const ProgramRun run =
      RunProgram(Shell("echo before; kill -STOP $$"), {}, std::chrono::milliseconds(200));
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.out, "before\n");
}

TEST(ProgramRunTest, HandsOutStderrLinesAsTheyComeAndNothingPastItsEnd) {
  RunningProgram program(Shell("echo one >&2; echo out; echo two >&2; printf three >&2"));
  EXPECT_EQ(program.StderrLineWith("tw"), "two");
  // The last text has no line end: it is no line.
  EXPECT_EQ(program.StderrLineWith("three"), "");
  EXPECT_EQ(program.Wait(), 0);
  const ProgramRun run = program.Finish();
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "one\ntwo\nthree");
}

TEST(ProgramRunTest, AProgramStillRunningWhenItsOwnerGoesIsKilled) {
  pid_t pid = 0;
  {
    RunningProgram program(Shell("echo up >&2; kill -STOP $$"));
    ASSERT_EQ(program.StderrLineWith("up"), "up");
    pid = program.Pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process is left
}

TEST(ProgramRunTest, AppliesTheDescriptorLimit) {
  RunningProgram program(Shell("ulimit -n"), {.through = {}, .descriptors = 77});
  EXPECT_EQ(program.Finish().out, "77\n");
}

}  // namespace
}  // namespace updater::test
