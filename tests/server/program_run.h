// A program a server test runs as a studio runs it: argv exactly as given (after a command it is
// run through, such as runuser -u nobody --), its stdout and stderr read as they come so that
// neither pipe fills, and its end reported as an exit code or a signal. A program that outlives
// its time limit is killed, so a hung program fails its test instead of hanging it; one still
// running when its owner goes is killed and reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace updater::test {

// How long a command such as publish or verify may take to its end before it counts as hung.
inline constexpr std::chrono::seconds kProgramRunLimit{60};
// How long a test waits for a running program's next stderr line, or for its end.
inline constexpr std::chrono::seconds kProgramWaitLimit{20};

struct ProgramRun {
  int exit_code = -1;  // -1: it did not exit by itself (a signal, or killed out of time)
  int signal = 0;      // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::vector<std::string> through;   // run as through + argv: runuser -u nobody -- …
  std::optional<rlim_t> descriptors;  // the program's descriptor limit (RLIMIT_NOFILE)
};

class RunningProgram {
 public:
  // Starts `argv` (argv[0] a path: no search of PATH); throws std::runtime_error when it cannot.
  explicit RunningProgram(std::vector<std::string> argv, ProgramOptions options = {});
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const;

  // The next stderr line that holds `text`; empty when stderr ended or none came within `limit`.
  std::string StderrLineWith(std::string_view text,
                             std::chrono::milliseconds limit = kProgramWaitLimit);
  // Its exit code once it ends; -1 when it ended by a signal or did not end within `limit`.
  int Wait(std::chrono::milliseconds limit = kProgramWaitLimit);
  // Its end and its whole output, both pipes read to their end; killed when that takes longer
  // than `limit`.
  ProgramRun Finish(std::chrono::milliseconds limit = kProgramRunLimit);

 private:
  using Clock = std::chrono::steady_clock;
  // Reads what the pipes bring and notes the program's end until `done` holds; false when the
  // deadline came first or nothing more can come.
  bool ReadUntil(Clock::time_point deadline, const std::function<bool()>& done);
  // Waits for the program's end and notes how it ended.
  void Reap();
  void KillAndReap();

  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
  platform::UniqueFd exited_;  // the pidfd: readable once the program ended
  platform::UniqueFd out_, err_;
  std::string out_text_, err_text_;
  std::size_t err_taken_ = 0;  // how much of err_text_ StderrLineWith has handed out
};

// Runs `argv` to its end (see RunningProgram::Finish). A program that exec cannot start exits
// 127, as a shell reports it.
ProgramRun RunProgram(std::vector<std::string> argv, ProgramOptions options = {},
                      std::chrono::milliseconds limit = kProgramRunLimit);

// update-server's command line with `arguments`.
std::vector<std::string> UpdateServer(std::vector<std::string> arguments);

// Runs update-server with `arguments` to its end, through `through` when one is given.
ProgramRun RunUpdateServer(std::vector<std::string> arguments,
                           std::vector<std::string> through = {});

}  // namespace updater::test
