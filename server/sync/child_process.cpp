#include "server/sync/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

extern char** environ;

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// The exit status a child reports when exec itself failed (as a shell does for "not found").
constexpr int kCannotStart = 127;

std::vector<char*> Pointers(std::span<std::string> items) {
  std::vector<char*> pointers;
  for (auto& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string ChildOutcome::Describe() const {
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  if (exit_code == kCannotStart) return "could not be started (exit code 127)";
  return "exit code " + std::to_string(exit_code);
}

ChildOutcome RunChild(std::span<const std::string> arguments, const ChildSetup& setup) {
  ChildOutcome outcome;
  if (arguments.empty()) return outcome;
  // Everything the child needs is made before fork: after it, only calls that are safe there.
  std::vector<std::string> argv(arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string_view entry(*item);
    const auto named = [&](const std::string& added) {
      return added.substr(0, added.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
    };
    // An added variable replaces ours of that name: the first of two is the one a program reads.
    if (std::none_of(setup.extra_environment.begin(), setup.extra_environment.end(), named))
      environment.emplace_back(entry);
  }
  environment.insert(environment.end(), setup.extra_environment.begin(),
                     setup.extra_environment.end());
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> environment_pointers = Pointers(environment);

  int ends[2] = {-1, -1};
  if (setup.capture_output && ::pipe2(ends, O_CLOEXEC) != 0) return outcome;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return outcome;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kCannotStart);  // the parent died before prctl
    if (write_end.Valid() && ::dup2(write_end.Get(), STDOUT_FILENO) < 0) ::_exit(kCannotStart);
    ::execvpe(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    ::_exit(kCannotStart);
  }
  write_end.Reset();
  if (read_end.Valid()) {
    char buffer[4096];
    for (;;) {
      const ssize_t got =
          RetryOnEintr([&] { return ::read(read_end.Get(), buffer, sizeof buffer); });
      if (got <= 0) break;
      outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  if (RetryOnEintr([&] { return ::waitpid(child, &status, 0); }) != child) return outcome;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace updater::server
