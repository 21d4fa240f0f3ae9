/*
 * Builds the test's pipe from a pair of Windows handles, with null marking an end that is closed;
 * a test closes the write end before it drains the pipe.
 */
#include <stdexcept>

#include "platform/windows_api.h"
#include "tests/support/test_pipe.h"

namespace updater::test {

TestPipe::TestPipe(std::size_t buffer) : read_(nullptr), write_(nullptr) {
  if (!::CreatePipe(&read_, &write_, nullptr, static_cast<DWORD>(buffer))) {
    throw std::runtime_error("cannot make a pipe");
  }
}

TestPipe::~TestPipe() {
  CloseWriteEnd();
  if (read_ != nullptr) ::CloseHandle(read_);
}

std::size_t TestPipe::BufferSize() const {
  DWORD out_buffer = 0;
  if (!::GetNamedPipeInfo(write_, nullptr, &out_buffer, nullptr, nullptr)) {
    throw std::runtime_error("cannot read the pipe's size");
  }
  return out_buffer;
}

// Once the write end is closed and the pipe is drained, ReadFile fails, which ends the loop; what
// was read until then is the result.
std::string TestPipe::ReadAll() {
  std::string all;
  char block[65536];
  DWORD got = 0;
  while (::ReadFile(read_, block, sizeof block, &got, nullptr) && got > 0) all.append(block, got);
  return all;
}

void TestPipe::CloseWriteEnd() {
  if (write_ != nullptr) ::CloseHandle(write_);
  // Null turns the destructor's repeated close into a no-op.
  write_ = nullptr;
}

void TestPipe::CloseReadEnd() {
  if (read_ != nullptr) ::CloseHandle(read_);
  read_ = nullptr;
}

}  // namespace updater::test
