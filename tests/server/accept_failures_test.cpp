// A listener's failed accepts: a pause before the next one, and at most one log line a second
// that counts the failures since the line before.
#include "server/serve/accept_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater::server {
namespace {

using namespace std::chrono_literals;

TEST(AcceptFailuresTest, OneLineASecondCountsTheFailuresBetween) {
  AcceptFailures failures;
  const auto start = AcceptFailures::Clock::time_point() + 1000h;
  std::vector<std::string> lines;
  // A failure every 100 ms for 2.5 s, as a listener with no descriptor left meets them.
  for (auto at = 0ms; at <= 2500ms; at += 100ms) {
    if (auto line = failures.Failed("Too many open files", start + at)) lines.push_back(*line);
  }
  const std::vector<std::string> expected = {
      "accept failed: Too many open files",
      "accept failed: Too many open files (and 9 more since the last such line)",
      "accept failed: Too many open files (and 9 more since the last such line)",
  };
  EXPECT_EQ(lines, expected);
  // After a quiet spell the next failure is logged at once, with nothing to count.
  EXPECT_EQ(failures.Failed("Too many open files", start + 2550ms), std::nullopt);
  EXPECT_EQ(failures.Failed("No buffer space available", start + 10s),
            "accept failed: No buffer space available (and 6 more since the last such line)");
  EXPECT_EQ(failures.Failed("Too many open files", start + 12s),
            "accept failed: Too many open files");
}

}  // namespace
}  // namespace updater::server
