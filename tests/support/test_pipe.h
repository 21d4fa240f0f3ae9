// A pipe of a test's own, for code that writes to standard output: the write end is of the type
// that such code takes, the read end is the test's.
#pragma once

#include <cstddef>
#include <string>

#include "platform/standard_output.h"

namespace updater::test {

class TestPipe {
 public:
  // `buffer`: how much the pipe should take in before a write blocks (0: the system's default).
  // The system may round it up, and Wine takes in more than it reports.
  explicit TestPipe(std::size_t buffer = 0);
  ~TestPipe();
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  platform::OutputHandle WriteEnd() const { return write_; }
  // How much the pipe takes in before a write blocks, as the system reports it.
  std::size_t BufferSize() const;
  // Everything written until the write end is closed.
  std::string ReadAll();
  void CloseWriteEnd();
  // Writes fail from now on (on POSIX, with SIGPIPE ignored for the whole process, so that a write
  // fails rather than ending it).
  void CloseReadEnd();

 private:
  platform::OutputHandle read_;
  platform::OutputHandle write_;
};

}  // namespace updater::test
