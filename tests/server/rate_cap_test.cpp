// update-server under its rate caps, over loopback: capped installs arrive whole, a connection
// that pauses for the caps is neither idle nor too slow however low the cap, one that stops
// reading still is, and the metrics show the caps and the pauses.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "server/serve/metrics.h"
#include "tests/server/server_fixture.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using test::FilesBelow;
using test::NoiseContent;
using test::PublishFolder;
using test::RawClient;
using test::RunCheck;
using test::RunningServer;
using test::TempFolder;
using test::TextContent;

constexpr auto kConnectionCap = static_cast<std::size_t>(RateCap::Connection);
constexpr auto kServerCap = static_cast<std::size_t>(RateCap::Server);

ServeOptions CappedOptions(const TempFolder& store, std::uint64_t per_connection,
                           std::uint64_t server) {
  ServeOptions options;
  options.store = store.Path();
  options.stop_deadline = std::chrono::seconds(5);
  options.threads = 2;
  options.max_rate = server;
  options.limits.max_rate_per_connection = per_connection;
  return options;
}

// The number a metrics page gives `sample` (its name and labels); nothing when it has none.
std::optional<double> MetricValue(const std::string& page, const std::string& sample) {
  const auto at = page.find("\n" + sample + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(page.substr(at + sample.size() + 2));
}

struct InstallCase {
  const char* what;
  std::uint64_t per_connection;
  std::uint64_t server;
  std::size_t players;
  // Whether the players paused for each cap (the transfers are larger than the bursts); nothing:
  // either may be.
  std::optional<bool> connection_pauses;
  bool server_pauses;
};

// Every player installs the release byte for byte under each cap, the pauses show where the cap
// binds, and none where no cap is set.
TEST(RateCapTest, CappedInstallsArriveWholeAndShowTheirPauses) {
  TempFolder source, store;
  source.Write("readme.txt", "capped\n");
  source.Write("data/maps/town.map", TextContent(100'000, 1));
  source.Write("data/sound/theme.ogg", NoiseContent(100'000, 2));
  PublishFolder(store.Path(), source.Path());
  const auto expected = FilesBelow(source.Path());
  const InstallCase cases[] = {
      {"no caps", 0, 0, 2, false, false},
      {"one player under its own cap", 512 * 1024, 0, 1, true, false},
      {"four players under the server's cap", 0, 1024 * 1024, 4, false, true},
      {"four players under both, the server's the lower share", 512 * 1024, 1024 * 1024, 4,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunningServer server(CappedOptions(store, c.per_connection, c.server));
    std::vector<std::unique_ptr<TempFolder>> games;
    std::vector<std::unique_ptr<test::RecordingWindow>> windows;
    for (std::size_t i = 0; i < c.players; ++i) {
      games.push_back(std::make_unique<TempFolder>());
      windows.push_back(std::make_unique<test::RecordingWindow>("127.0.0.1", server.Port()));
    }
    std::vector<std::thread> players;
    for (std::size_t i = 0; i < c.players; ++i) {
      players.emplace_back([&, game = games[i].get(), window = windows[i].get()] {
        RunCheck(server.Port(), *game, window);
      });
    }
    for (auto& player : players) player.join();
    for (std::size_t i = 0; i < c.players; ++i) {
      SCOPED_TRACE(i);
      ASSERT_GE(windows[i]->log.size(), 2u);
      EXPECT_EQ(windows[i]->log[windows[i]->log.size() - 2], "Update complete.");
      EXPECT_EQ(FilesBelow(games[i]->Path()), expected);
    }
    ASSERT_TRUE(server.WaitForLines(": bye", c.players));
    const auto& stats = server->Stats();
    if (c.connection_pauses) {
      EXPECT_EQ(stats.rate_pauses[kConnectionCap].load() > 0, *c.connection_pauses);
    }
    EXPECT_EQ(stats.rate_pauses[kServerCap].load() > 0, c.server_pauses);
  }
}

// A cap twenty times below the rate floor, with pauses longer than the idle timeout: the
// download takes many idle timeouts and rate windows, and ends whole with the client's goodbye.
TEST(RateCapTest, APauseForTheCapIsNeitherIdleNorTooSlow) {
  constexpr std::size_t kSize = 1024;
  const std::string song = NoiseContent(kSize, 5);
  TempFolder source, store;
  source.Write("song.ogg", song);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = CappedOptions(store, 1024, 0);  // a turn of 256 bytes each 250 ms
  options.limits.idle_timeout = std::chrono::milliseconds(100);
  options.limits.rate_window = std::chrono::milliseconds(50);
  options.limits.rate_floor = 1024;  // 20 KiB/s
  RunningServer server(options);
  RawClient client(server.Port());
  client.Send("Hello1\r\nGive hashes list\r\n");
  const std::string greeting = protocol::Line(protocol::kGreetings);
  ASSERT_EQ(client.Read(greeting.size()), greeting);
  const std::string list_head = protocol::Line(protocol::kListHeader);
  ASSERT_EQ(client.Read(list_head.size()), list_head);
  ASSERT_EQ(client.ReadLe32(), 1u);
  const std::string entry =
      "song.ogg\r\n" + ChecksumText(FileChecksum(std::as_bytes(std::span(song)))) + "\r\n";
  ASSERT_EQ(client.Read(entry.size()), entry);
  client.Send("Get\r\nsong.ogg\r\n");
  const std::string head = protocol::Line(protocol::kPlainFile) + protocol::Le32(kSize);
  EXPECT_EQ(client.Read(head.size()), head);
  const std::string payload = client.Read(kSize);
  EXPECT_EQ(payload.size(), kSize);
  EXPECT_TRUE(payload == song);
  client.Send(protocol::Line(protocol::kBye));
  bool closed = false;
  EXPECT_EQ(client.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(server.WaitForLines(": bye")) << server.Log().back();
  EXPECT_GE(server->Stats().rate_pauses[kConnectionCap].load(), 3u);
}

// The caps shelter only the server's own waits: a client that stops reading is ended once what
// was sent stops being taken, though the server is pausing for its cap longer than the idle
// timeout.
TEST(RateCapTest, AStalledReaderUnderACapIsStillEnded) {
  TempFolder source, store;
  source.Write("big.ogg", NoiseContent(1024 * 1024, 3));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = CappedOptions(store, 1024, 0);  // a turn of 256 bytes each 250 ms
  options.limits.idle_timeout = std::chrono::milliseconds(100);
  options.limits.rate_floor = 0;
  RunningServer server(options);
  RawClient stalled(server.Port(), "127.0.0.1", 1);  // the smallest receive buffer there is
  stalled.Send("Hello1\r\nGet\r\nbig.ogg\r\n");
  ASSERT_TRUE(server.WaitForLines(EndingText(Ending::IdleTimeout)));
  EXPECT_GT(server->Stats().rate_pauses[kConnectionCap].load(), 0u);
}

// Under the caps a protocol word or a file's header goes at once and costs no budget: a player
// joining downloads that hold the server's whole budget is greeted before any of them gets its
// next turn, though each of their turns lasts seconds.
TEST(RateCapTest, AGreetingNeverWaitsForATurnOfTheBudget) {
  constexpr std::size_t kSize = 64 * 1024;
  TempFolder source, store;
  source.Write("big.ogg", NoiseContent(kSize, 6));
  PublishFolder(store.Path(), source.Path());
  // Turns of 256 bytes, the least there is: 2.56 s of the server's rate each.
  ServeOptions options = CappedOptions(store, 0, 100);
  options.stop_deadline = std::chrono::milliseconds(100);  // the downloads are cut at the end
  RunningServer server(options);
  const std::string greeted = protocol::Line(protocol::kGreetings);
  const std::string head = greeted + protocol::Line(protocol::kPlainFile) + protocol::Le32(kSize);
  std::vector<std::unique_ptr<RawClient>> downloaders;
  for (int i = 0; i < 3; ++i) {
    downloaders.push_back(std::make_unique<RawClient>(server.Port()));
    downloaders.back()->Send("Hello1\r\nGet\r\nbig.ogg\r\n");
    ASSERT_EQ(downloaders.back()->Read(head.size()), head);
    // The first takes what the full bucket held at once: one turn.
    if (i == 0) {
      ASSERT_EQ(downloaders.back()->Read(256).size(), 256u);
    }
  }
  RawClient newcomer(server.Port());
  newcomer.Send("Hello1\r\n");
  EXPECT_EQ(newcomer.Read(greeted.size()), greeted);
  for (std::size_t i = 0; i < downloaders.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(downloaders[i]->WaitReadable(std::chrono::milliseconds(0)))
        << "a payload turn came before the greeting";
  }
}

// A check of a 10,000-file release under every cap: its greeting and its list (some 300 KB,
// three times what a capped budget holds at once) go out without a single pause for a budget,
// so that a check never waits behind downloads however many share the caps.
TEST(RateCapTest, AChecksListIsNeverPaced) {
  constexpr std::size_t kFiles = 10'000;
  TempFolder source, store;
  for (std::size_t i = 0; i < kFiles; ++i) {
    source.Write("data/" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".dat",
                 std::to_string(i));
  }
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = CappedOptions(store, 1'000'000, 1'000'000);
  options.max_rate_per_address = 1'000'000;
  RunningServer server(options);
  RawClient client(server.Port());
  client.Send("Hello1\r\nGive hashes list\r\nBye\r\n");
  bool closed = false;
  const std::string reply = client.ReadToClose(&closed);
  EXPECT_TRUE(closed);
  const std::string head = protocol::Line(protocol::kGreetings) +
                           protocol::Line(protocol::kListHeader) + protocol::Le32(kFiles);
  ASSERT_TRUE(reply.starts_with(head));
  EXPECT_GT(reply.size(), 3 * 100'000u);
  ASSERT_TRUE(server.WaitForLines(": bye"));
  for (std::size_t cap = 0; cap < ServeStats::kRateCaps; ++cap) {
    SCOPED_TRACE(RateCapLabel(static_cast<RateCap>(cap)));
    EXPECT_EQ(server->Stats().rate_pauses[cap].load(), 0u);
  }
}

// Sixteen connections from one address share its one cap: together they take more than it
// allows at once and pause for it, while a single connection from another address, with as
// much to take as each of them, is never held.
TEST(RateCapTest, AllConnectionsFromOneAddressShareItsCap) {
  constexpr std::size_t kSize = 64 * 1024;  // within what a full budget gives at once
  TempFolder source, store;
  source.Write("theme.ogg", NoiseContent(kSize, 9));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = CappedOptions(store, 0, 0);
  options.max_rate_per_address = 1'000'000;  // 100 KB at once, then 1 MB a second
  RunningServer server(options);
  const std::string head = protocol::Line(protocol::kGreetings) +
                           protocol::Line(protocol::kPlainFile) + protocol::Le32(kSize);
  constexpr auto kAddressCap = static_cast<std::size_t>(RateCap::Address);
  {
    RawClient alone(server.Port(), "127.0.0.8");
    alone.Send("Hello1\r\nGet\r\ntheme.ogg\r\nBye\r\n");
    EXPECT_EQ(alone.ReadToClose().size(), head.size() + kSize);
    ASSERT_TRUE(server.WaitForLines(": bye"));
  }
  EXPECT_EQ(server->Stats().rate_pauses[kAddressCap].load(), 0u);
  std::vector<std::unique_ptr<RawClient>> script;
  for (int i = 0; i < 16; ++i) {
    script.push_back(std::make_unique<RawClient>(server.Port(), "127.0.0.9"));
    script.back()->Send("Hello1\r\nGet\r\ntheme.ogg\r\nBye\r\n");
  }
  for (auto& connection : script) EXPECT_EQ(connection->ReadToClose().size(), head.size() + kSize);
  EXPECT_GT(server->Stats().rate_pauses[kAddressCap].load(), 0u);
  const std::string page = MetricsText(server->Stats(), *server->CurrentRelease());
  EXPECT_EQ(MetricValue(page, "update_server_rate_cap_bytes_per_second{cap=\"address\"}"),
            1'000'000);
}

TEST(RateCapTest, TheMetricsShowTheCapsAndTheTimeSpentUnderThem) {
  TempFolder source, store, game;
  source.Write("theme.ogg", NoiseContent(300'000, 4));
  PublishFolder(store.Path(), source.Path());
  RunningServer server(CappedOptions(store, 2 * 1024 * 1024, 1024 * 1024));
  RunCheck(server.Port(), game);
  ASSERT_TRUE(server.WaitForLines(": bye"));
  const std::string page = MetricsText(server->Stats(), *server->CurrentRelease());
  EXPECT_EQ(MetricValue(page, "update_server_rate_cap_bytes_per_second{cap=\"server\"}"),
            1024 * 1024);
  EXPECT_EQ(MetricValue(page, "update_server_rate_cap_bytes_per_second{cap=\"connection\"}"),
            2 * 1024 * 1024);
  EXPECT_EQ(MetricValue(page, "update_server_rate_limited_pauses_total{cap=\"server\"}"),
            server->Stats().rate_pauses[kServerCap].load());
  EXPECT_GT(MetricValue(page, "update_server_rate_limited_pauses_total{cap=\"server\"}"), 0);
  EXPECT_GT(MetricValue(page, "update_server_rate_limited_seconds_total{cap=\"server\"}"), 0);
  EXPECT_EQ(MetricValue(page, "update_server_rate_limited_seconds_total{cap=\"connection\"}"), 0);
}

}  // namespace
}  // namespace updater::server
