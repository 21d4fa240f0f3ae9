// The deadlines a slow client is held to, on a clock the test sets and with the socket's unsent
// bytes as the test says: the defaults the README states, and the rules they follow.
#include "server/serve/client_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using Verdict = ClientWatch::Verdict;
using Clock = ClientWatch::Clock;

// A client as the watch sees it: a clock the test moves, and what the socket still holds.
struct FakeClient {
  explicit FakeClient(const ConnectionLimits& client_limits = {})
      : limits(client_limits), watch(limits, start, [this] { return unsent; }) {}
  Clock::time_point At(std::chrono::milliseconds after) const { return start + after; }
  // The client takes `bytes` of what was sent.
  void Takes(std::uint64_t bytes) { unsent -= bytes; }
  // `bytes` sent at `after`, none of them taken yet.
  void Sends(std::uint64_t bytes, std::chrono::milliseconds after) {
    watch.NoteSent(bytes, At(after));
    unsent += bytes;
  }

  const Clock::time_point start = Clock::time_point() + 1000h;
  std::uint64_t unsent = 0;
  const ConnectionLimits limits;  // the watch holds on to them, as to the server's
  ClientWatch watch;
};

struct DefaultCase {
  const char* rule;  // as the README states it
  std::function<Verdict(FakeClient&)> run;
  Verdict expected;
};

// The defaults as the README states them ("Serve"): each rule just inside and just past its
// figure, with the watch's own defaults.
TEST(ClientWatchTest, TheDefaultsAreTheDocumentedFigures) {
  const std::vector<DefaultCase> cases = {
      {"a request line is whole within the 10 s line deadline: at 9.999 s",
       [](FakeClient& c) {
         c.watch.WatchLine(1, c.At(0ms));
         return c.watch.LookLine(1, c.At(9999ms));
       },
       Verdict::Wait},
      {"a request line is whole within the 10 s line deadline: at 10 s",
       [](FakeClient& c) {
         EXPECT_EQ(c.watch.WatchLine(1, c.At(0ms)), c.At(10s));
         return c.watch.LookLine(1, c.At(10s));
       },
       Verdict::End},
      {"60 s without a byte moving: at 59.999 s",
       [](FakeClient& c) {
         EXPECT_EQ(c.watch.IdleLookAt(), c.At(60s));
         return c.watch.LookIdle(c.At(59999ms));
       },
       Verdict::Wait},
      {"60 s without a byte moving: at 60 s",
       [](FakeClient& c) { return c.watch.LookIdle(c.At(60s)); }, Verdict::End},
      {"a client the server waits on takes 4 KiB in 10 s",
       [](FakeClient& c) {
         c.Sends(64 * 1024, 0ms);
         c.watch.LookRate(false, c.At(10s));
         c.Takes(4096);
         return c.watch.LookRate(false, c.At(20s));
       },
       Verdict::Wait},
      {"a client the server waits on takes 4 KiB less a byte in 10 s",
       [](FakeClient& c) {
         c.Sends(64 * 1024, 0ms);
         c.watch.LookRate(false, c.At(10s));
         c.Takes(4095);
         return c.watch.LookRate(false, c.At(20s));
       },
       Verdict::End},
      {"a line the server waits for the rest of, trickled at 4 KiB less a byte in 10 s",
       [](FakeClient& c) {
         c.watch.LookRate(true, c.At(10s));
         c.watch.NoteReceived(4095, c.At(15s));
         return c.watch.LookRate(true, c.At(20s));
       },
       Verdict::End},
      {"one window under the floor, the server not waiting on the client at its start",
       [](FakeClient& c) {
         c.watch.LookRate(false, c.At(10s));
         c.Sends(64 * 1024, 19s);
         return c.watch.LookRate(false, c.At(20s));
       },
       Verdict::Wait},
      {"two windows under the floor, the server waiting on the client at both looks",
       [](FakeClient& c) {
         c.watch.LookRate(false, c.At(10s));
         c.Sends(64 * 1024, 19s);
         c.watch.LookRate(false, c.At(20s));
         return c.watch.LookRate(false, c.At(30s));
       },
       Verdict::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    FakeClient client;
    EXPECT_EQ(c.run(client), c.expected);
  }
  // When the connection's timers are to look: a balancer's PROXY header is due within the 10 s
  // line deadline, the rate floor looks every 10 s.
  FakeClient c;
  EXPECT_EQ(c.watch.HeaderDeadline(), c.At(10s));
  EXPECT_EQ(c.watch.RateLookAt(), c.At(10s));
  c.watch.LookRate(false, c.At(10s));
  EXPECT_EQ(c.watch.RateLookAt(), c.At(20s));
  EXPECT_TRUE(c.watch.HasRateFloor());
}

// Bytes trickled into a line keep the client from going idle but never move its deadline; the
// next line has one of its own.
TEST(ClientWatchTest, TrickledBytesNeitherMoveTheLineDeadlineNorLetTheClientGoIdle) {
  ConnectionLimits limits;
  limits.idle_timeout = 3s;
  FakeClient c(limits);
  ASSERT_TRUE(c.watch.WatchLine(1, c.At(0ms)));
  for (auto at = 1s; at < 10s; at += 1s) {
    c.watch.NoteReceived(1, c.At(at));
    EXPECT_EQ(c.watch.WatchLine(1, c.At(at)), std::nullopt);
    EXPECT_EQ(c.watch.LookIdle(c.At(at + 1s)), Verdict::Wait);
  }
  EXPECT_EQ(c.watch.LookLine(1, c.At(10s)), Verdict::End);
  // Line 1 came whole just in time: the server waits for line 2, which is not overdue.
  EXPECT_EQ(c.watch.LookLine(2, c.At(10s)), Verdict::Wait);
  EXPECT_EQ(c.watch.LookLine(std::nullopt, c.At(10s)), Verdict::Wait);
  EXPECT_EQ(c.watch.WatchLine(2, c.At(10s)), c.At(20s));
}

// Time spent waiting for the rate caps is the server's own wait: neither idle nor too slow, as
// long as the client has taken what it was sent; one that stops reading is still ended.
TEST(ClientWatchTest, APauseForTheCapsIsNeitherIdleNorTooSlowUnlessTheClientStopsReading) {
  ConnectionLimits limits;
  limits.idle_timeout = 1s;
  {
    SCOPED_TRACE("paused, everything sent taken");
    FakeClient c(limits);
    c.Sends(100, 0ms);
    c.Takes(100);
    c.watch.NotePauseBegun();
    EXPECT_EQ(c.watch.LookIdle(c.At(1s)), Verdict::Wait);
    EXPECT_EQ(c.watch.IdleLookAt(), c.At(2s));
    EXPECT_EQ(c.watch.LookRate(true, c.At(10s)), Verdict::Wait);
    EXPECT_EQ(c.watch.LookRate(true, c.At(20s)), Verdict::Wait);
    c.watch.NotePauseEnded();
    // Waited on at the look after the pause, but the window before it held a pause.
    EXPECT_EQ(c.watch.LookRate(true, c.At(30s)), Verdict::Wait);
    EXPECT_EQ(c.watch.LookRate(true, c.At(40s)), Verdict::End);
  }
  {
    SCOPED_TRACE("paused, the client not reading");
    FakeClient c(limits);
    c.Sends(100, 0ms);
    c.watch.NotePauseBegun();
    EXPECT_EQ(c.watch.LookIdle(c.At(1s)), Verdict::End);
  }
  {
    SCOPED_TRACE("a pause begun and ended within a window");
    FakeClient c;
    c.Sends(64 * 1024, 0ms);
    c.watch.LookRate(false, c.At(10s));
    c.watch.NotePauseBegun();
    c.watch.NotePauseEnded();
    EXPECT_EQ(c.watch.LookRate(false, c.At(20s)), Verdict::Wait);
    EXPECT_EQ(c.watch.LookRate(false, c.At(30s)), Verdict::Wait);
    EXPECT_EQ(c.watch.LookRate(false, c.At(40s)), Verdict::End);
  }
}

// What the client moved counts both ways, and bytes still in the socket are not taken yet.
TEST(ClientWatchTest, TheFloorCountsWhatTheClientTookAndSent) {
  ConnectionLimits limits;
  limits.rate_window = 1s;
  limits.rate_floor = 1000;
  FakeClient c(limits);
  c.Sends(5000, 0ms);
  c.watch.LookRate(false, c.At(1s));
  c.Takes(600);
  c.watch.NoteReceived(400, c.At(1500ms));
  EXPECT_EQ(c.watch.LookRate(false, c.At(2s)), Verdict::Wait);
  c.Sends(5000, 2500ms);  // sent, not taken: no progress of the client's
  EXPECT_EQ(c.watch.LookRate(false, c.At(3s)), Verdict::End);
  EXPECT_FALSE(ClientWatch({.rate_floor = 0}, c.start, [] { return 0; }).HasRateFloor());
}

}  // namespace
}  // namespace updater::server
