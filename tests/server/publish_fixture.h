// What the publish tests share: a store's every entry as one comparable value, and update-server
// run as a studio runs it, its output and exit code kept.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "server/store/content_key.h"

namespace updater::test {

// Every entry below the store: its kind, owner, links, and its content's key or a link's target.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& store) {
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(store)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
    const std::string name = entry.path().lexically_relative(store).generic_string();
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string& shown = entries[name];
    shown = std::to_string(info.st_mode) + " " + std::to_string(info.st_nlink) + " " +
            std::to_string(info.st_uid) + " ";
    if (entry.is_symlink()) {
      shown += std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content(std::istreambuf_iterator<char>(in), {});
      server::ContentKey key;
      key.Add(std::as_bytes(std::span(content.data(), content.size())));
      shown += key.Finish();
    }
  }
  return entries;
}

struct ProgramRun {
  int exit_code = -1;  // -1: it did not exit by itself
  std::string out;
  std::string err;
};

// Runs the program `command[0]` with the rest as its arguments, to its end.
inline ProgramRun RunCommand(std::vector<std::string> command) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  // Both read as the output comes, so that neither pipe fills while the other is waited on.
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char block[4096];
      const ssize_t got = ::read(ends[i].fd, block, sizeof block);
      if (got > 0) {
        texts[i]->append(block, static_cast<std::size_t>(got));
      } else {
        ::close(ends[i].fd);
        ends[i].fd = -1;
      }
    }
  }
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  return run;
}

// Runs update-server with `arguments` to its end.
inline ProgramRun RunUpdateServer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), UPDATE_SERVER_PROGRAM);
  return RunCommand(std::move(arguments));
}

}  // namespace updater::test
