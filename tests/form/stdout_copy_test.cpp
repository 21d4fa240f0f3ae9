// The copy of the log on standard output, through a pipe of the test's own: whole lines in order,
// never waiting for a reader, the bound and what it drops, the cut of long lines, the end.
#include "app/form/stdout_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_threads.h"
#include "tests/support/test_pipe.h"

namespace updater::test {
namespace {

using namespace std::chrono_literals;

// Long enough for a reader that is there to take everything.
constexpr std::chrono::milliseconds kReaderThere = 20s;

struct Copied {
  std::string out;  // what came out of the pipe
  std::size_t dropped = 0;
};

// The lines written one after the other to a copy whose pipe is read all the time, and what came
// out of the pipe once the copy is gone.
Copied CopiedThroughAPipe(const std::vector<std::string>& lines, std::size_t bound) {
  TestPipe pipe;
  Copied copied;
  std::thread reader([&] { copied.out = pipe.ReadAll(); });
  {
    form::StdoutCopy copy(pipe.WriteEnd(), bound);
    for (const std::string& line : lines) copy.Write(line);
    copy.Drain(kReaderThere);
    copied.dropped = copy.Dropped();
  }
  pipe.CloseWriteEnd();
  reader.join();
  return copied;
}

TEST(StdoutCopy, EachLineGoesOutWholeInOrderWithItsLineEnd) {
  const std::vector<std::string> lines = {"Begin checking...", "Принимаем readme.txt 11 байт.", "",
                                          "Checking end."};
  const Copied copied = CopiedThroughAPipe(lines, form::StdoutCopy::kDefaultBound);
  EXPECT_EQ(copied.out, "Begin checking...\nПринимаем readme.txt 11 байт.\n\nChecking end.\n");
  EXPECT_EQ(copied.dropped, 0u);
}

TEST(StdoutCopy, ALineOfHalfTheBoundOrLongerIsCutInTheMiddleWithAnEllipsis) {
  constexpr std::size_t kBound = 4096;
  constexpr std::string_view kEllipsis = "\u2026";
  const struct {
    const char* name;
    std::string line;
    bool whole;
  } cases[] = {
      {"the longest kept whole", std::string(kBound / 2 - 1, 'k'), true},
      {"the shortest cut", std::string(kBound / 2, 'c'), false},
      {"a long file name",
       "Receive " + std::string(3000, 's') + std::string(20000, 'm') + " 1 bytes.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Copied copied = CopiedThroughAPipe({c.line, "Checking end."}, kBound);
    EXPECT_EQ(copied.dropped, 0u);
    const std::string& out = copied.out;
    const std::size_t line_end = out.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_EQ(out.substr(line_end + 1), "Checking end.\n");
    const std::string shown = out.substr(0, line_end);
    if (c.whole) {
      EXPECT_EQ(shown, c.line);
      continue;
    }
    EXPECT_LE(shown.size(), kBound / 2);
    const std::size_t mark = shown.find(kEllipsis);
    ASSERT_NE(mark, std::string::npos);
    // A good part of either end is kept, as it is.
    const std::string head = shown.substr(0, mark);
    const std::string tail = shown.substr(mark + kEllipsis.size());
    EXPECT_GE(head.size(), kBound / 8);
    EXPECT_GE(tail.size(), kBound / 8);
    EXPECT_EQ(head, c.line.substr(0, head.size()));
    EXPECT_EQ(tail, c.line.substr(c.line.size() - tail.size()));
  }
}

// A launcher that reads only after the process has ended: the writes never hold the check up; the
// lines that do not fit in the pipe wait up to the bound, and those that find it full are
// dropped; what waits goes out, whole lines in order, once the pipe is read. How much a pipe
// takes in before it blocks is the system's choice (Wine takes in more than it reports), so room
// can come back while the lines are written: what arrives is the lines in order, with gaps.
TEST(StdoutCopy, AReaderThatDoesNotReadNeverHoldsTheWriterUp) {
  TestPipe pipe(4096);
  const std::size_t bound = std::max<std::size_t>(64 * 1024, pipe.BufferSize() * 4);
  constexpr std::size_t kLineBytes = 100;                             // with its line end
  const int line_count = static_cast<int>(bound / kLineBytes * 128);  // far beyond the bound
  auto line_of = [](int i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(kLineBytes - 1, 'x');
    return line;
  };
  std::string received;
  std::size_t dropped = 0;
  {
    form::StdoutCopy copy(pipe.WriteEnd(), bound);
    for (int i = 0; i < line_count; ++i) copy.Write(line_of(i));  // returns though nobody reads
    dropped = copy.Dropped();
    // Nobody reads yet: the end gives up on what waits.
    copy.Drain(20ms);
    std::thread reader([&] { received = pipe.ReadAll(); });
    copy.Drain(kReaderThere);
    EXPECT_EQ(copy.Dropped(), dropped) << "dropped while the pipe was read";
    pipe.CloseWriteEnd();
    reader.join();
  }
  EXPECT_GT(dropped, 0u) << "the bound did not hold";
  // Every line taken in went out: at least the queue's worth up to the bound.
  EXPECT_GT(received.size() + kLineBytes, bound);

  std::size_t at = 0;
  std::size_t count = 0;
  int next = 0;  // the lowest number the next line may have
  while (at < received.size()) {
    const std::size_t end = received.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short";
    const std::string line = received.substr(at, end - at);
    const int number = std::stoi(line.substr(5));
    ASSERT_GE(number, next) << "out of order: " << line;
    ASSERT_LT(number, line_count);
    ASSERT_EQ(line, line_of(number));
    if (count == 0) {
      EXPECT_EQ(number, 0) << "the first lines fit and go out";
    }
    next = number + 1;
    ++count;
    at = end + 1;
  }
  EXPECT_EQ(count + dropped, static_cast<std::size_t>(line_count));
}

TEST(StdoutCopy, EndsQuietlyWhenTheReaderIsGone) {
  TestPipe pipe;
  pipe.CloseReadEnd();
  form::StdoutCopy copy(pipe.WriteEnd());
  copy.Write("Begin checking...");
  copy.Drain(kReaderThere);  // the failed write ends the copy: nothing waits
  copy.Write("Checking end.");
  EXPECT_GE(copy.Dropped(), 1u);
}

// The writer thread has ended by the time the copy is gone, so that no thread of its own is still
// ending while the process exits.
TEST(StdoutCopy, TheWriterHasEndedWhenTheCopyIsGone) {
  TestPipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.ReadAll(); });
  const int before = RunningThreadsOfThisProcess();
  {
    form::StdoutCopy copy(pipe.WriteEnd());
    EXPECT_EQ(RunningThreadsOfThisProcess(), before + 1);
    copy.Write("Checking end.");
  }
  EXPECT_EQ(RunningThreadsOfThisProcess(), before);
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(received, "Checking end.\n");
}

}  // namespace
}  // namespace updater::test
