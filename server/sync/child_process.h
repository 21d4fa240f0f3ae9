// Running another program (rsync, the operator's reload command) from an argument vector, never
// through a shell string built here, and waiting for it.
#pragma once

#include <span>
#include <string>

namespace updater::server {

struct ChildOutcome {
  int exit_code = -1;  // -1 when it did not exit by itself (a signal ended it)
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // its standard output, when it was asked for
  bool Succeeded() const { return exit_code == 0; }
  // "exit code N", "killed by signal N" or "could not be started", for messages.
  std::string Describe() const;
};

struct ChildSetup {
  bool capture_output = false;  // standard output to ChildOutcome::output, not ours
  std::span<const std::string> extra_environment;  // "NAME=value", added to ours
};

// Runs `arguments` (the first is the program, looked up in PATH as a shell would) with our
// standard input, error and (unless captured) output, and waits for it to end. The child is sent
// SIGTERM when this process dies first, so that a killed sync leaves no copy running on behind it.
ChildOutcome RunChild(std::span<const std::string> arguments, const ChildSetup& setup = {});

}  // namespace updater::server
