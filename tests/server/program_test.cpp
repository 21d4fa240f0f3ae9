// The update-server program as a studio runs it: publish, serve, SIGHUP takes the new release,
// SIGTERM ends it with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

using test::FilesBelow;
using test::RunCheck;
using test::TempFolder;
using test::TextContent;

// The program, started with its stderr on a pipe that the test reads line by line.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_ends[1], STDERR_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(UPDATE_SERVER_PROGRAM));
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(UPDATE_SERVER_PROGRAM, argv.data());
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    stderr_ = pipe_ends[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_);
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit code, or -1 when it did not exit in time or was killed.
  int Wait() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10'000);
    }
    return -1;
  }
  // The next stderr line that holds `text`; empty when none came in time.
  std::string LineWith(std::string_view text) {
    for (;;) {
      const auto end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) return line;
        continue;
      }
      pollfd ready{stderr_, POLLIN, 0};
      if (::poll(&ready, 1, 20'000) <= 0) return {};
      char block[4096];
      const ssize_t got = ::read(stderr_, block, sizeof block);
      if (got <= 0) return {};
      buffered_.append(block, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string buffered_;
};

TEST(ProgramTest, ServesReloadsOnSighupAndStopsOnSigtermWithExitZero) {
  TempFolder first, second, store, game;
  first.Write("data/town.map", TextContent(50'000, 1));
  second.Write("data/town.map", TextContent(50'000, 2));
  second.Write("readme.txt", "new");
  test::PublishFolder(store.Path(), first.Path());

  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0"});
  const std::string serving = program.LineWith("serving release");
  ASSERT_FALSE(serving.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(first.Path()));
  EXPECT_NE(program.LineWith("127.0.0.1:").find(": bye"), std::string::npos);

  const std::string id = test::PublishFolder(store.Path(), second.Path()).release;
  program.Signal(SIGHUP);
  EXPECT_NE(program.LineWith("to new connections").find(id), std::string::npos);
  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(second.Path()));

  program.Signal(SIGTERM);
  EXPECT_FALSE(program.LineWith("stopping").empty());
  EXPECT_EQ(program.Wait(), 0);
}

TEST(ProgramTest, PublishRefusalNamesTheFileAndExitsNonZero) {
  TempFolder source, store;
  source.Write("bad\nname.txt", "x");
  Program program({"publish", "--store", store.Path().string(), source.Path().string()});
  EXPECT_NE(program.LineWith("cannot publish").find("bad\\nname.txt: its name holds a line break"),
            std::string::npos);
  EXPECT_EQ(program.Wait(), 1);
}

}  // namespace
}  // namespace updater::server
