#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process_threads.h"

namespace updater::test {
namespace {

// The kernel's mark of a task that is in its exit (PF_EXITING in include/linux/sched.h). A joined
// thread is past it: join returns once the thread has left its code, while the kernel lists the
// thread until it has finished the exit.
constexpr unsigned long kExiting = 0x4;

// False when the task is gone or exiting.
bool StillRuns(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // After the command name in parentheses (which may hold spaces and parentheses itself): state,
  // ppid, pgrp, session, tty_nr, tpgid, flags (proc(5)).
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  std::string skipped;
  for (int i = 0; i < 6; ++i) fields >> skipped;
  unsigned long flags = 0;
  if (!(fields >> flags)) return false;
  return (flags & kExiting) == 0;
}

}  // namespace

int RunningThreadsOfThisProcess() {
  int count = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    if (StillRuns(task.path())) ++count;
  }
  return count;
}

}  // namespace updater::test
