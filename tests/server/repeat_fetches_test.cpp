// Files sent again to a player within a day: what counts as a repeat, the bounds on memory, and
// the counts shown by release and by file.
#include "server/serve/repeat_fetches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatFetches::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

struct FetchCase {
  const char* what;
  const char* player;
  const char* release;
  const char* name;
  std::chrono::seconds after;  // the first fetch
  bool repeat;
};

// After one fetch of data\map.pak of release 1 by 192.0.2.1, each case's fetch.
TEST(RepeatFetchesTest, TheSameFileOfTheSameReleaseToTheSamePlayerWithinADayIsARepeat) {
  const std::vector<FetchCase> cases = {
      {"the same, a minute later", "192.0.2.1", "1", "data\\map.pak", 60s, true},
      {"the same, a day less a second later", "192.0.2.1", "1", "data\\map.pak", 24h - 1s, true},
      {"the same, a day later", "192.0.2.1", "1", "data\\map.pak", 24h, false},
      {"another player", "192.0.2.2", "1", "data\\map.pak", 60s, false},
      {"another release", "192.0.2.1", "2", "data\\map.pak", 60s, false},
      {"another file", "192.0.2.1", "1", "data\\map.pa", 60s, false},
      {"the boundaries of the parts moved", "192.0.2.", "11", "data\\map.pak", 60s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RepeatFetches fetches;
    EXPECT_FALSE(fetches.Sent("192.0.2.1", "1", "data\\map.pak", kStart));
    EXPECT_EQ(fetches.Sent(c.player, c.release, c.name, kStart + c.after), c.repeat);
    const auto counts = fetches.ByRelease();
    EXPECT_EQ(counts.size(), c.repeat ? 1u : 0u);
  }
}

// The window runs from the last fetch: a player that fails to save a file every few hours keeps
// counting.
TEST(RepeatFetchesTest, TheWindowRunsFromTheLastFetch) {
  RepeatFetches fetches;
  EXPECT_FALSE(fetches.Sent("192.0.2.1", "1", "a", kStart));
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(fetches.Sent("192.0.2.1", "1", "a", kStart + i * 20h));
  ASSERT_EQ(fetches.ByRelease().size(), 1u);
  EXPECT_EQ(fetches.ByRelease()[0].repeats, 10u);
}

// A table of four remembers four fetches: a fifth makes it forget the oldest.
TEST(RepeatFetchesTest, AFullTableForgetsTheOldestFetch) {
  RepeatFetches fetches(24h, 4);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(fetches.Sent("192.0.2.1", "1", std::to_string(i), kStart + i * 1s));
  }
  EXPECT_FALSE(fetches.Sent("192.0.2.1", "1", "0", kStart + 10s));  // forgotten, remembered again
  EXPECT_TRUE(fetches.Sent("192.0.2.1", "1", "4", kStart + 11s));
  EXPECT_TRUE(fetches.Sent("192.0.2.1", "1", "0", kStart + 12s));
}

// Counted for the last eight releases with a repeat, and shown for the ten files fetched again
// most, most first.
TEST(RepeatFetchesTest, CountsAreShownForTheLastReleasesAndTheTopFiles) {
  RepeatFetches fetches;
  auto at = kStart;
  const auto repeat = [&](const std::string& release, const std::string& name, int times) {
    for (int i = 0; i <= times; ++i) fetches.Sent("192.0.2.1", release, name, at += 1s);
  };
  for (int release = 1; release <= 9; ++release) repeat(std::to_string(release), "a", 1);
  const auto releases = fetches.ByRelease();
  ASSERT_EQ(releases.size(), RepeatFetches::kReleasesCounted);
  EXPECT_EQ(releases.front().release, "2");  // the first is no longer counted
  EXPECT_EQ(releases.back().release, "9");

  for (int file = 0; file < 12; ++file) repeat("9", "file" + std::to_string(file), file + 1);
  const auto top = fetches.TopFiles();
  ASSERT_EQ(top.size(), RepeatFetches::kFilesShown);
  EXPECT_EQ(top[0].name, "file11");
  EXPECT_EQ(top[0].repeats, 12u);
  EXPECT_EQ(top[9].name, "file2");
  EXPECT_EQ(top[9].repeats, 3u);
  EXPECT_EQ(top[0].release, "9");
}

// The counted files are bounded too: a new one, when they are full, takes the place of the one
// fetched again least.
TEST(RepeatFetchesTest, CountedFilesAreBounded) {
  RepeatFetches fetches;
  auto at = kStart;
  const auto repeat = [&](const std::string& name, int times) {
    for (int i = 0; i <= times; ++i) fetches.Sent("192.0.2.1", "1", name, at += 1s);
  };
  repeat("often", 5);
  for (std::size_t i = 0; i < RepeatFetches::kFilesCounted + 10; ++i) {
    repeat("once" + std::to_string(i), 1);
  }
  const auto top = fetches.TopFiles();
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0].name, "often");
  EXPECT_EQ(top[0].repeats, 5u);
}

// Many io threads at once, each player fetching the same files again and again: every repeat is
// counted once, however the threads interleave, and the counts read while they run never run
// ahead of what was sent.
TEST(RepeatFetchesTest, RepeatsFromManyThreadsAtOnceAreEachCountedOnce) {
  RepeatFetches fetches;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  constexpr int kFiles = 300;  // more than a stripe holds back, so stripes fold as they go
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done) {
      for (const auto& release : fetches.ByRelease()) {
        EXPECT_LE(release.repeats, std::uint64_t{kThreads} * (kRounds - 1) * kFiles);
      }
    }
  });
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        const std::string player = "192.0.2." + std::to_string(t + 1);
        for (int round = 0; round < kRounds; ++round) {
          for (int file = 0; file < kFiles; ++file) {
            fetches.Sent(player, "7", "file" + std::to_string(file), kStart + round * 1s);
          }
        }
      });
    }
  }
  done = true;
  const auto releases = fetches.ByRelease();
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].repeats, std::uint64_t{kThreads} * (kRounds - 1) * kFiles);
  const auto top = fetches.TopFiles();
  ASSERT_EQ(top.size(), RepeatFetches::kFilesShown);
  for (const auto& file : top) EXPECT_EQ(file.repeats, std::uint64_t{kThreads} * (kRounds - 1));
}

}  // namespace
}  // namespace updater::server
