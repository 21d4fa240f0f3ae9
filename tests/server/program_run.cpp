/*
 * Forks a program with its stdout and stderr on pipes and follows it from the calling thread
 * alone. ReadUntil is the one loop that polls both pipes and the pidfd; StderrLineWith, Wait and
 * Finish differ in the condition they hand it, so output keeps being collected whichever of them
 * is waiting. Reap alone sets ended_, and the signal, kill and destructor paths look at that flag
 * before they use the pid.
 */
#include "tests/server/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace updater::test {
namespace {

struct Pipe {
  platform::UniqueFd read, write;
};

Pipe MakePipe() {
  int ends[2];
  // Close-on-exec, so that a program another thread of the test starts never holds these open.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  return {platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

RunningProgram::RunningProgram(std::vector<std::string> argv, ProgramOptions options) {
  std::vector<std::string> words = std::move(options.through);
  words.insert(words.end(), argv.begin(), argv.end());
  if (words.empty()) throw std::runtime_error("no program to run");
  // Made before the fork: the child of a process with threads may only make async-signal-safe
  // calls before exec, and allocating is not one.
  std::vector<char*> pointers;
  // These point into the strings of words, which must stay unchanged until the fork.
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  // Soft and hard limit get the same value: 77 makes the shell's ulimit -n print 77.
  const std::optional<rlimit> limit =
      options.descriptors ? std::optional(rlimit{*options.descriptors, *options.descriptors})
                          : std::nullopt;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  // The copies dup2 makes are not close-on-exec, so the program keeps 1 and 2 while the pipes' own
  // descriptors close at exec.
  if (pid_ == 0) {
    ::dup2(out.write.Get(), STDOUT_FILENO);
    ::dup2(err.write.Get(), STDERR_FILENO);
    if (limit) ::setrlimit(RLIMIT_NOFILE, &*limit);
    ::execv(pointers.front(), pointers.data());
    ::_exit(127);
  }
  // Only the read ends are kept. The parent's write ends go with the locals; held open, they would
  // keep the pipes from ever reporting their end.
  out_ = std::move(out.read);
  err_ = std::move(err.read);
  exited_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!exited_.Valid()) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    KillAndReap();
    throw std::runtime_error("cannot watch the program's end (pidfd_open)");
  }
}

RunningProgram::~RunningProgram() {
  if (!ended_) KillAndReap();
}

void RunningProgram::Signal(int signal) const {
  // Once reaped, the pid may belong to another process.
  if (!ended_) ::kill(pid_, signal);
}

void RunningProgram::Reap() {
  int status = 0;
  const bool reaped = platform::RetryOnEintr([&] { return ::waitpid(pid_, &status, 0); }) == pid_;
  // Set even when waitpid fails; the exit code then stays -1 and the signal 0.
  ended_ = true;
  exited_.Reset();
  if (reaped && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  if (reaped && WIFSIGNALED(status)) signal_ = WTERMSIG(status);
}

void RunningProgram::KillAndReap() {
  ::kill(pid_, SIGKILL);
  Reap();
}

bool RunningProgram::ReadUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    pollfd ready[3];
    std::size_t count = 0;
    for (const platform::UniqueFd* end : {&out_, &err_, &exited_}) {
      if (end->Valid()) ready[count++] = {end->Get(), POLLIN, 0};
    }
    // Rounded up, so 0.3 ms left polls for 1 ms instead of counting as none.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (count == 0 || left.count() <= 0) return false;
    const int got = ::poll(ready, count, static_cast<int>(left.count()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (ready[i].revents == 0) continue;
      if (ready[i].fd == exited_.Get()) {
        Reap();
        continue;
      }
      platform::UniqueFd& end = ready[i].fd == out_.Get() ? out_ : err_;
      std::string& text = &end == &out_ ? out_text_ : err_text_;
      char block[4096];
      const ssize_t read =
          platform::RetryOnEintr([&] { return ::read(end.Get(), block, sizeof block); });
      if (read > 0) {
        text.append(block, static_cast<std::size_t>(read));
      } else {
        // End of file or a read error. A closed pipe left in the set would wake poll at once every
        // round.
        end.Reset();
      }
    }
  }
  return true;
}

std::string RunningProgram::StderrLineWith(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Whole lines already read come first, even after stderr has closed. With "one\ntwo\n",
    // looking for "tw" skips "one", moves err_taken_ to 4, then returns "two" and leaves it at 8.
    // Skipped lines are not offered again.
    const auto end = err_text_.find('\n', err_taken_);
    if (end != std::string::npos) {
      std::string line = err_text_.substr(err_taken_, end - err_taken_);
      err_taken_ = end + 1;
      if (line.find(text) != std::string::npos) return line;
      continue;
    }
    const std::size_t had = err_text_.size();
    if (!ReadUntil(deadline, [&] { return err_text_.size() > had || !err_.Valid(); }) ||
        !err_.Valid()) {
      return {};
    }
  }
}

int RunningProgram::Wait(std::chrono::milliseconds limit) {
  ReadUntil(Clock::now() + limit, [&] { return ended_; });
  return ended_ ? exit_code_ : -1;
}

ProgramRun RunningProgram::Finish(std::chrono::milliseconds limit) {
  // The program's end alone is not enough: output may still sit in the pipes, or a child of its
  // own may hold them open.
  const bool whole =
      ReadUntil(Clock::now() + limit, [&] { return ended_ && !out_.Valid() && !err_.Valid(); });
  if (!whole && !ended_) KillAndReap();
  out_.Reset();
  err_.Reset();
  // Moves the text out, lines already handed out included, so this is the last call to make for
  // output.
  return {exit_code_, signal_, std::move(out_text_), std::move(err_text_)};
}

ProgramRun RunProgram(std::vector<std::string> argv, ProgramOptions options,
                      std::chrono::milliseconds limit) {
  return RunningProgram(std::move(argv), std::move(options)).Finish(limit);
}

std::vector<std::string> UpdateServer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), UPDATE_SERVER_PROGRAM);
  return arguments;
}

ProgramRun RunUpdateServer(std::vector<std::string> arguments, std::vector<std::string> through) {
  return RunProgram(UpdateServer(std::move(arguments)),
                    {.through = std::move(through), .descriptors = std::nullopt});
}

}  // namespace updater::test
