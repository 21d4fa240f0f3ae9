// The copy of the log on standard output, through a pipe of the test's own.
#include "app/form/stdout_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/windows_api.h"

#include <tlhelp32.h>

namespace updater::win32 {
namespace {

struct Pipe {
  Pipe(DWORD buffer = 0) { ::CreatePipe(&read, &write, nullptr, buffer); }
  ~Pipe() {
    if (read != nullptr) ::CloseHandle(read);
    if (write != nullptr) ::CloseHandle(write);
  }
  void CloseWriteEnd() {
    ::CloseHandle(write);
    write = nullptr;
  }
  // Everything until the write end is closed.
  std::string ReadAll() const {
    std::string all;
    char block[4096];
    DWORD got = 0;
    while (::ReadFile(read, block, sizeof block, &got, nullptr) && got > 0) all.append(block, got);
    return all;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(StdoutCopy, OneUtf8LineEachInOrder) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.ReadAll(); });
  {
    form::StdoutCopy lines(pipe.write);
    lines.Write("Begin checking...");
    lines.Write("Принимаем readme.txt 11 байт.");
    lines.Write("");
    lines.Drain();
  }
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(received, "Begin checking...\nПринимаем readme.txt 11 байт.\n\n");
}

int ThreadsOfThisProcess() {
  const platform::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (bool more = ::Thread32First(snapshot.Get(), &entry); more;
       more = ::Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// The writer thread has ended by the time the copy is gone, so that no thread of its own is still
// ending while the process exits.
TEST(StdoutCopy, TheWriterHasEndedWhenTheCopyIsGone) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.ReadAll(); });
  const int before = ThreadsOfThisProcess();
  {
    form::StdoutCopy lines(pipe.write);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
    lines.Write("Checking end.");
  }
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(received, "Checking end.\n");
}

// A launcher that reads only after the process has ended: the writes never hold the check up,
// the lines that do not fit wait (up to the bound; those that find it full are dropped), and what
// waits goes out, whole lines in order, once the pipe is read. How much a pipe takes in before it
// blocks is the system's choice (Wine takes in more than the size asked for), so room can come
// back while the lines are written: what arrives is the lines in order, with gaps.
TEST(StdoutCopy, AReaderThatDoesNotReadNeverHoldsTheWriterUp) {
  Pipe pipe(4096);
  constexpr std::size_t kBound = 64 * 1024;
  constexpr int kLines = 20000;  // 2 MB, far beyond the bound and what the pipe takes in
  auto line_of = [](int i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(99, 'x');
    return line;
  };
  std::string received;
  {
    form::StdoutCopy lines(pipe.write, kBound);
    for (int i = 0; i < kLines; ++i) lines.Write(line_of(i));  // returns although nobody reads
    std::thread reader([&] { received = pipe.ReadAll(); });
    lines.Drain();
    pipe.CloseWriteEnd();
    reader.join();
  }
  std::size_t at = 0;
  int count = 0;
  int next = 0;  // the lowest number the next line may have
  while (at < received.size()) {
    const std::size_t end = received.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short";
    const std::string line = received.substr(at, end - at);
    const int number = std::stoi(line.substr(5));
    ASSERT_GE(number, next) << "out of order: " << line;
    ASSERT_LT(number, kLines);
    ASSERT_EQ(line, line_of(number));
    if (count == 0) {
      EXPECT_EQ(number, 0) << "the first lines fit and go out";
    }
    next = number + 1;
    ++count;
    at = end + 1;
  }
  EXPECT_GE(static_cast<std::size_t>(count) * 100, kBound / 2);
  EXPECT_LT(count, kLines) << "nothing dropped: the bound did not hold";
}

}  // namespace
}  // namespace updater::win32
