/*
 * Builds the test's pipe from a POSIX descriptor pair, with -1 marking an end that is closed; a
 * test closes the write end before it drains the pipe.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "platform/unique_fd.h"
#include "tests/support/test_pipe.h"

namespace updater::test {

TestPipe::TestPipe(std::size_t buffer) : read_(-1), write_(-1) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  read_ = ends[0];
  write_ = ends[1];
  // The kernel may round the size up, so BufferSize() asks it for the real figure.
  if (buffer != 0 && ::fcntl(write_, F_SETPIPE_SZ, static_cast<int>(buffer)) == -1) {
    throw std::runtime_error("cannot set the pipe's size");
  }
}

TestPipe::~TestPipe() {
  CloseWriteEnd();
  if (read_ >= 0) ::close(read_);
}

std::size_t TestPipe::BufferSize() const {
  return static_cast<std::size_t>(::fcntl(write_, F_GETPIPE_SZ));
}

std::string TestPipe::ReadAll() {
  std::string all;
  char block[65536];
  while (true) {
    // Read gives 0 only once no write end is open; until then it waits.
    const ssize_t got = platform::RetryOnEintr([&] { return ::read(read_, block, sizeof block); });
    if (got <= 0) return all;
    all.append(block, static_cast<std::size_t>(got));
  }
}

void TestPipe::CloseWriteEnd() {
  if (write_ >= 0) ::close(write_);
  // The destructor closes again, and -1 makes that second call do nothing.
  write_ = -1;
}

void TestPipe::CloseReadEnd() {
  std::signal(SIGPIPE, SIG_IGN);
  if (read_ >= 0) ::close(read_);
  read_ = -1;
}

}  // namespace updater::test
