// The rate caps' token bucket and a connection's pacing under it, on a clock the test sets: what
// a full bucket gives at once, how an idle one stops filling, reservations taking turns, budget
// given back, many threads reserving at once, and connections sharing a capped server.
#include "server/serve/rate_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <thread>
#include <vector>

#include "server/serve/send_pacer.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using Clock = RateBudget::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

struct SizeCase {
  std::uint64_t rate;
  std::chrono::milliseconds turn;
  std::uint64_t quantum;
  std::uint64_t burst;
};

// A turn's worth of the rate a turn, 100 ms in the bucket; neither below the smallest turn.
TEST(RateBudgetTest, TurnsAndBurstFollowTheRate) {
  const SizeCase cases[] = {
      {1, 20ms, 256, 256},
      {12'800, 20ms, 256, 1'280},
      {1'000'000, 20ms, 20'000, 100'000},
      {1'000'000, 5ms, 5'000, 100'000},
      {1'000'000'000, 20ms, 1024 * 1024, 100'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const RateBudget budget(c.rate, c.turn);
    EXPECT_EQ(budget.Quantum(), c.quantum);
    EXPECT_EQ(budget.Burst(), c.burst);
  }
}

// Among many sharers a turn shrinks, so that one of each takes a second, down to the smallest.
TEST(RateBudgetTest, ATurnShrinksWithTheSharers) {
  RateBudget budget(1'000'000, 5ms);
  const std::pair<int, std::uint64_t> cases[] = {
      {1, 5'000}, {200, 5'000}, {400, 2'500}, {3'000, 333}, {10'000, 256}};
  int sharers = 0;
  for (const auto& [count, quantum] : cases) {
    SCOPED_TRACE(count);
    for (; sharers < count; ++sharers) budget.Join();
    EXPECT_EQ(budget.Quantum(), quantum);
  }
  for (; sharers > 1; --sharers) budget.Leave();
  EXPECT_EQ(budget.Quantum(), 5'000u);
  EXPECT_EQ(budget.Burst(), 100'000u);
}

TEST(RateBudgetTest, AFullBucketGivesItsBurstThenPacesAtTheRate) {
  RateBudget budget(1'000'000, 20ms);  // a microsecond a byte
  EXPECT_EQ(budget.Reserve(60'000, kStart), kStart);
  EXPECT_EQ(budget.Reserve(40'000, kStart), kStart);
  EXPECT_EQ(budget.Reserve(20'000, kStart), kStart + 20ms);
  EXPECT_EQ(budget.Reserve(20'000, kStart), kStart + 40ms);
  // Half the wait has passed: the next turn comes after the one before it, not from now.
  EXPECT_EQ(budget.Reserve(20'000, kStart + 20ms), kStart + 60ms);
  // Sent on time, nothing more is owed.
  EXPECT_EQ(budget.Reserve(1, kStart + 60ms), kStart + 60ms + 1us);
}

// However long a bucket is left alone, it holds its burst and no more.
TEST(RateBudgetTest, AnIdleBucketFillsUpToItsBurstOnly) {
  RateBudget budget(1'000'000, 20ms);
  EXPECT_EQ(budget.Reserve(100'000, kStart), kStart);
  const auto later = kStart + 1h;
  EXPECT_EQ(budget.Reserve(100'000, later), later);
  EXPECT_EQ(budget.Reserve(1'000, later), later + 1ms);
  // 50 ms after that turn it holds 50 ms of the rate again, and no more.
  EXPECT_EQ(budget.Reserve(50'000, later + 51ms), later + 51ms);
  EXPECT_EQ(budget.Reserve(1'000, later + 51ms), later + 52ms);
}

TEST(RateBudgetTest, BytesGivenBackAreTheNextAskersAtOnce) {
  RateBudget budget(1'000'000, 20ms);
  EXPECT_EQ(budget.Reserve(100'000, kStart), kStart);
  EXPECT_EQ(budget.Reserve(20'000, kStart), kStart + 20ms);
  budget.GiveBack(20'000);
  EXPECT_EQ(budget.Reserve(20'000, kStart), kStart + 20ms);
  budget.GiveBack(30'000);  // of the burst, unsent
  EXPECT_EQ(budget.Reserve(10'000, kStart), kStart);
}

// Threads reserving at one instant each get a turn of their own: no two share one, none is lost,
// and the last ends where the rate says.
TEST(RateBudgetTest, ReservationsFromManyThreadsEachGetATurnOfTheirOwn) {
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  constexpr std::uint64_t kBytes = 1'000;  // a millisecond each
  RateBudget budget(1'000'000, 20ms);
  std::vector<std::vector<Clock::time_point>> due(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) due[t].push_back(budget.Reserve(kBytes, kStart));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<Clock::time_point> all;
  for (const auto& one : due) all.insert(all.end(), one.begin(), one.end());
  std::sort(all.begin(), all.end());
  // The burst's 100 go at once; then one turn a millisecond, each taken once.
  const std::size_t burst = budget.Burst() / kBytes;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto expected = kStart + std::chrono::milliseconds(i < burst ? 0 : i + 1 - burst);
    ASSERT_EQ(all[i], expected) << "turn " << i;
  }
}

// Connections driven as the server drives them, on a clock that jumps from one wake-up to the
// next: each asks for as much as it has, sends what it may, and waits when told to.
class Simulation {
 public:
  explicit Simulation(std::uint64_t server_rate) {
    if (server_rate > 0) server_ = std::make_unique<RateBudget>(server_rate, kServerTurn);
  }
  std::size_t Add(std::uint64_t own_rate, std::shared_ptr<RateBudget> player = nullptr) {
    pacers_.push_back(std::make_unique<SendPacer>(server_.get(), own_rate));
    pacers_.back()->SharePlayers(std::move(player));
    sent_.push_back(0);
    waits_.push_back({});
    due_.push({kStart, pacers_.size() - 1});
    return pacers_.size() - 1;
  }
  // Runs until `until`; each connection always has more to send.
  void Run(Clock::duration until) {
    while (!due_.empty() && due_.top().first < kStart + until) {
      const auto [now, i] = due_.top();
      due_.pop();
      const auto answer = pacers_[i]->Ask(1 << 30, now);
      if (answer.bytes > 0) {
        pacers_[i]->Sent(answer.bytes);
        sent_[i] += answer.bytes;
        if (last_sent_.size() <= i) last_sent_.resize(i + 1, kStart);
        longest_gap_ = std::max(longest_gap_, now - last_sent_[i]);
        last_sent_[i] = now;
        due_.push({now, i});
      } else {
        ASSERT_GT(answer.until, now);
        waits_[i][answer.cap]++;
        due_.push({answer.until, i});
      }
    }
  }
  std::uint64_t Sent(std::size_t i) const { return sent_[i]; }
  // The longest time any connection went without a byte.
  Clock::duration LongestGap() const { return longest_gap_; }
  std::size_t Waits(std::size_t i, RateCap cap) const {
    const auto found = waits_[i].find(cap);
    return found == waits_[i].end() ? 0 : found->second;
  }

 private:
  using Due = std::pair<Clock::time_point, std::size_t>;
  std::unique_ptr<RateBudget> server_;
  std::vector<std::unique_ptr<SendPacer>> pacers_;
  std::vector<std::uint64_t> sent_;
  std::vector<Clock::time_point> last_sent_;
  Clock::duration longest_gap_{};
  std::vector<std::map<RateCap, std::size_t>> waits_;
  // Earliest first; among equals, the one that was queued first.
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
};

TEST(SendPacerTest, WithoutCapsEverythingGoesAtOnce) {
  SendPacer pacer(nullptr, 0);
  EXPECT_FALSE(pacer.Capped());
  EXPECT_EQ(pacer.Ask(123'456'789, kStart).bytes, 123'456'789u);
}

// A second's worth: the burst, then the rate, in turns of the quantum.
TEST(SendPacerTest, AConnectionsOwnCapHoldsItToItsRate) {
  Simulation simulation(0);
  const auto one = simulation.Add(1'000'000);
  simulation.Run(1s);
  EXPECT_GE(simulation.Sent(one), 100'000u + 1'000'000u - 20'000u);
  EXPECT_LE(simulation.Sent(one), 100'000u + 1'000'000u);
  EXPECT_GT(simulation.Waits(one, RateCap::Connection), 0u);
  EXPECT_EQ(simulation.Waits(one, RateCap::Server), 0u);
}

// Ten connections on a capped server send a tenth each, and all of them together what the cap
// allows. They differ by the bucket's first burst, which the first to ask takes (it sends while
// it may, as the server does), and one turn.
TEST(SendPacerTest, ConnectionsShareTheServersCapEvenly) {
  constexpr std::size_t kConnections = 10;
  Simulation simulation(1'000'000);
  for (std::size_t i = 0; i < kConnections; ++i) simulation.Add(0);
  simulation.Run(2s);
  std::uint64_t total = 0, least = UINT64_MAX, most = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    total += simulation.Sent(i);
    least = std::min(least, simulation.Sent(i));
    most = std::max(most, simulation.Sent(i));
  }
  EXPECT_GE(total, 100'000u + 2'000'000u - kConnections * 20'000u);
  EXPECT_LE(total, 100'000u + 2'000'000u);
  EXPECT_LE(most - least, 100'000u + 20'000u) << least << " to " << most;
}

// Thousands of players under a low cap: each still gets a turn every second or so, far from
// the minute of silence after which the updater gives up.
TEST(SendPacerTest, AmongThousandsEachConnectionGetsATurnEachSecond) {
  constexpr std::size_t kConnections = 5'000;
  Simulation simulation(1'000'000);
  for (std::size_t i = 0; i < kConnections; ++i) simulation.Add(0);
  simulation.Run(5s);
  for (std::size_t i = 0; i < kConnections; ++i) ASSERT_GT(simulation.Sent(i), 0u) << i;
  // A turn of 256 bytes each: 1.28 s a round, and the burst once.
  EXPECT_LE(simulation.LongestGap(), 1'280ms + 100ms);
}

// Sixteen connections of one player, each under a per-connection cap as high as the player's,
// share the player's one cap: together they get what one connection would. Another player's
// connection beside them gets the same again.
TEST(SendPacerTest, ThePlayersConnectionsShareOneCap) {
  constexpr std::size_t kConnections = 16;
  Simulation simulation(0);
  const auto player = std::make_shared<RateBudget>(1'000'000, kConnectionTurn);
  const auto other = std::make_shared<RateBudget>(1'000'000, kConnectionTurn);
  for (std::size_t i = 0; i < kConnections; ++i) simulation.Add(1'000'000, player);
  const auto alone = simulation.Add(1'000'000, other);
  simulation.Run(1s);
  std::uint64_t total = 0, least = UINT64_MAX, most = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    total += simulation.Sent(i);
    least = std::min(least, simulation.Sent(i));
    most = std::max(most, simulation.Sent(i));
    EXPECT_GT(simulation.Waits(i, RateCap::Address), 0u) << i;
  }
  EXPECT_GE(total, 100'000u + 1'000'000u - kConnections * 20'000u);
  EXPECT_LE(total, 100'000u + 1'000'000u);
  EXPECT_LE(most - least, 100'000u + 20'000u) << least << " to " << most;
  EXPECT_GE(simulation.Sent(alone), 100'000u + 1'000'000u - 20'000u);
  EXPECT_LE(simulation.Sent(alone), 100'000u + 1'000'000u);
}

// A connection that its own cap holds back leaves the server's rate to the others: the server
// sends all its cap allows.
TEST(SendPacerTest, AConnectionWaitingForItsOwnCapHoldsNoShareOfTheServers) {
  Simulation simulation(1'000'000);
  const auto slow = simulation.Add(100'000);
  const auto fast = simulation.Add(0);
  simulation.Run(1s);
  EXPECT_LE(simulation.Sent(slow), 10'000u + 100'000u);
  EXPECT_GE(simulation.Sent(slow), 100'000u - 2'000u);
  EXPECT_GE(simulation.Sent(slow) + simulation.Sent(fast), 100'000u + 1'000'000u - 40'000u);
  EXPECT_GT(simulation.Waits(slow, RateCap::Connection), 0u);
  EXPECT_GT(simulation.Waits(fast, RateCap::Server), 0u);
}

// A connection whose socket takes its turn in pieces has its next turn reserved from the first
// piece on, so that it keeps its place among the others however slowly its bytes go.
TEST(SendPacerTest, ATurnSentInPiecesKeepsTheConnectionsPlace) {
  RateBudget server(1'000'000, 5ms);                   // turns of 5,000 bytes
  EXPECT_EQ(server.Reserve(100'000, kStart), kStart);  // the bucket is empty now
  SendPacer slow(&server, 0), other(&server, 0);
  EXPECT_EQ(slow.Ask(1 << 30, kStart).until, kStart + 5ms);
  EXPECT_EQ(other.Ask(1 << 30, kStart).until, kStart + 10ms);
  EXPECT_EQ(slow.Ask(1 << 30, kStart + 5ms).bytes, 5'000u);
  slow.Sent(2'000);  // the socket took 2,000 bytes; the rest later
  EXPECT_EQ(slow.Ask(1 << 30, kStart + 7ms).bytes, 3'000u);
  EXPECT_EQ(other.Ask(1 << 30, kStart + 10ms).bytes, 5'000u);
  other.Sent(5'000);
  slow.Sent(3'000);
  EXPECT_EQ(slow.Ask(1 << 30, kStart + 11ms).until, kStart + 15ms);
  EXPECT_EQ(other.Ask(1 << 30, kStart + 11ms).until, kStart + 20ms);
}

// What a connection was allowed or had reserved but did not send goes back to the budgets, for
// the next asker at once.
TEST(SendPacerTest, GivingBackReturnsTheUnsentToTheBudgets) {
  RateBudget server(1'000'000, 20ms);
  SendPacer both(&server, 1'000'000);
  EXPECT_EQ(both.Ask(50'000, kStart).bytes, 20'000u);
  both.Sent(5'000);
  both.GiveBack();
  EXPECT_EQ(server.Reserve(95'000, kStart), kStart);  // all but the 5,000 sent
  // Waiting for the server's turn, with its own cap's reserved: both go back.
  const auto waiting = both.Ask(50'000, kStart);
  EXPECT_EQ(waiting.bytes, 0u);
  EXPECT_EQ(waiting.cap, RateCap::Server);
  EXPECT_EQ(waiting.until, kStart + 20ms);
  both.GiveBack();
  EXPECT_EQ(server.Reserve(20'000, kStart), kStart + 20ms);

  SendPacer own(nullptr, 1'000'000);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto answer = own.Ask(50'000, kStart);
    ASSERT_EQ(answer.bytes, 20'000u);
    if (i < 4) own.Sent(answer.bytes);
  }
  own.GiveBack();  // the fifth turn, unsent
  EXPECT_EQ(own.Ask(50'000, kStart).bytes, 20'000u);
  EXPECT_EQ(own.Ask(50'000, kStart).bytes, 20'000u);  // allowed and not sent yet: still there
  own.Sent(20'000);
  EXPECT_EQ(own.Ask(50'000, kStart).until, kStart + 20ms);
}

}  // namespace
}  // namespace updater::server
