// Draining: the agent check's answer, newcomers greeted but refused a dialogue while the
// transfers under way finish, a stop that drains behind a balancer and closes the listener
// without one, and a reload that never drains.
#include <gtest/gtest.h>

#include <thread>

#include "platform/socket.h"
#include "tests/server/proxy_fixture.h"
#include "tests/server/server_fixture.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using test::AskMetrics;
using test::ExpectInstalled;
using test::FilesBelow;
using test::HeldWindow;
using test::PublishFolder;
using test::RawClient;
using test::RecordingWindow;
using test::RunCheck;
using test::RunningServer;
using test::TempFolder;
using test::TextContent;

const std::string kGreeted = protocol::Line(protocol::kGreetings);

void WriteGame(const TempFolder& source, unsigned version) {
  source.Write("readme.txt", "version " + std::to_string(version) + "\n");
  source.Write("data/maps/town.map", TextContent(200'000, version));
  source.Write("data/one.txt", "1");
}

ServeOptions OptionsFor(const TempFolder& store, bool agent) {
  ServeOptions options;
  options.store = store.Path();
  options.metrics_address = "127.0.0.1";
  if (agent) options.agent_address = "127.0.0.1";
  // Far past anything a test waits for: a stop that ends before it ended by its transfers.
  options.stop_deadline = 3 * test::kPatience;
  return options;
}

std::string AskAgent(std::uint16_t port) {
  RawClient checker(port);
  return checker.ReadToClose();
}

bool ShowsDraining(std::uint16_t metrics_port, bool draining) {
  const std::string line = std::string("\nupdate_server_draining ") + (draining ? "1" : "0") + "\n";
  return AskMetrics(metrics_port).find(line) != std::string::npos;
}

bool Connects(std::uint16_t port) {
  const auto address = platform::ResolveIpv4("127.0.0.1");
  return platform::StreamSocket::Connect(*address, port, std::chrono::seconds(5)).Valid();
}

TEST(DrainTest, TheAgentSaysUpReadyThenDrainThenUpReadyAgain) {
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store, true));
  ASSERT_NE(server->AgentPort(), 0);
  EXPECT_EQ(AskAgent(server->AgentPort()), "up ready\n");
  EXPECT_TRUE(ShowsDraining(server->MetricsPort(), false));
  server->Drain();
  EXPECT_EQ(AskAgent(server->AgentPort()), "drain\n");
  EXPECT_TRUE(ShowsDraining(server->MetricsPort(), true));
  server->EndDrain();
  EXPECT_EQ(AskAgent(server->AgentPort()), "up ready\n");
  EXPECT_TRUE(ShowsDraining(server->MetricsPort(), false));
  // What a checker sends (HAProxy's agent-send, say) does not change the answer.
  RawClient talking(server->AgentPort());
  talking.Send("replicas/replica1\n");
  EXPECT_EQ(talking.ReadToClose(), "up ready\n");
}

// Checkers that never close, more than the agent answers at once: players are served meanwhile,
// and the last ones get their answer once the server's deadline has closed the first (without a
// deadline they would wait for ever).
TEST(DrainTest, AgentCheckersThatNeverCloseAreClosedAndOthersAnswered) {
  TempFolder source, store, game;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store, true);
  options.agent_answer_time = std::chrono::milliseconds(500);
  RunningServer server(options);
  std::vector<std::unique_ptr<RawClient>> checkers;
  for (int i = 0; i < 10; ++i) checkers.push_back(std::make_unique<RawClient>(server->AgentPort()));
  ExpectInstalled(RunCheck(server.Port(), game));
  for (auto& checker : checkers) {
    bool closed = false;
    EXPECT_EQ(checker->ReadToClose(&closed), "up ready\n");
    EXPECT_TRUE(closed);
  }
}

// A holder at an address the agent does not answer keeps four times its places open and never
// closes: each of its connections is closed unanswered, and the balancer's checks, made while
// the holder still holds all of them, are answered each time.
TEST(DrainTest, AHolderTheAgentDoesNotTrustChangesNothing) {
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store, true);
  options.agent_from = {*AddressRange::Parse("127.0.0.2")};
  // Far past the test: a holder's connection still held when the checks come was never closed.
  options.agent_answer_time = 3 * test::kPatience;
  RunningServer server(options);
  std::vector<std::unique_ptr<RawClient>> holder;
  for (std::size_t i = 0; i < 4 * options.max_agent_connections; ++i) {
    holder.push_back(std::make_unique<RawClient>(server->AgentPort(), "127.0.0.3"));
  }
  for (int check = 0; check < 16; ++check) {
    SCOPED_TRACE(check);
    RawClient checker(server->AgentPort(), "127.0.0.2");
    bool closed = false;
    EXPECT_EQ(checker.ReadToClose(&closed), "up ready\n");
    EXPECT_TRUE(closed);
  }
  for (auto& held : holder) {
    bool closed = false;
    EXPECT_EQ(held->ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
  }
}

// Who the agent answers when it is told nothing of it: the balancers of --proxy-from, and
// without those this host alone.
TEST(DrainTest, TheAgentAnswersTheBalancersByDefault) {
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store, true);
  options.proxy_from = {*AddressRange::Parse("127.0.0.4/31")};
  RunningServer server(options);
  EXPECT_EQ(RawClient(server->AgentPort(), "127.0.0.5").ReadToClose(), "up ready\n");
  EXPECT_EQ(RawClient(server->AgentPort(), "127.0.0.1").ReadToClose(), "");
}

struct DrainCase {
  const char* name;
  bool agent;
  bool stop;  // a stop, or a drain by hand
};

class DrainWhileATransferRuns : public testing::TestWithParam<DrainCase> {};

// A client held mid-fetch, then the drain or the stop; newcomers then, and the held transfer.
TEST_P(DrainWhileATransferRuns, NewDialoguesAreRefusedAndTheTransferFinishes) {
  const DrainCase& drain = GetParam();
  TempFolder source, store, game;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store, drain.agent));
  HeldWindow::Gate gate;
  HeldWindow window(server.Port(), gate);
  std::thread client([&] { RunCheck(server.Port(), game, &window); });
  ASSERT_TRUE(gate.WaitHeld(1));
  if (drain.stop) {
    server->Stop();
    ASSERT_TRUE(server.WaitForLines(drain.agent
                                        ? "stopping: draining, 1 transfers under way may finish"
                                        : "stopping: 1 connections under way may finish"));
  } else {
    server->Drain();
    ASSERT_TRUE(server.WaitForLines(
        "draining: new dialogues are refused, 1 transfers under way may finish"));
  }
  if (drain.stop && drain.agent) {
    // SIGUSR2 ends a drain begun by hand (SIGUSR1) only: a stop's drain goes on.
    server->EndDrain();
    EXPECT_TRUE(server.WaitForLines("drain not ended: the server is stopping"));
    EXPECT_EQ(AskAgent(server->AgentPort()), "drain\n");
  }
  if (drain.stop && !drain.agent) {
    // As before: connects are refused, so an updater tries its next address.
    EXPECT_FALSE(Connects(server.Port()));
  } else {
    // A balancer's health check still passes: greeted, then its goodbye.
    RawClient health(server.Port());
    health.Send("Hello1\r\n");
    EXPECT_EQ(health.Read(kGreeted.size()), kGreeted);
    health.Send("Bye\r\n");
    bool closed = false;
    EXPECT_EQ(health.ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(": bye"));
    // A player is greeted, then refused its list.
    RawClient player(server.Port());
    player.Send("Hello1\r\n");
    EXPECT_EQ(player.Read(kGreeted.size()), kGreeted);
    player.Send(protocol::Line(protocol::kListRequest));
    EXPECT_EQ(player.ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(": refused: draining"));
    for (const auto& line : server.Log()) {
      if (line.ends_with(": refused: draining")) {
        EXPECT_NE(line.find(" files 0 bytes " + std::to_string(kGreeted.size()) + " in "),
                  std::string::npos)
            << line;
      }
    }
  }
  gate.Open();
  client.join();
  ExpectInstalled(window);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
  if (drain.stop) {
    // Run returns once the held transfer has ended, long before the stop deadline.
    server.Join();
    EXPECT_EQ(server.CountLines(EndingText(Ending::ServerStopped)), 0u);
  } else {
    server->EndDrain();
    ASSERT_TRUE(server.WaitForLines("drain ended: new dialogues are served"));
    TempFolder later;
    ExpectInstalled(RunCheck(server.Port(), later));
  }
  EXPECT_EQ(server.CountLines(": refused: draining"), drain.stop && !drain.agent ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Drains, DrainWhileATransferRuns,
                         testing::Values(DrainCase{"StopWithAgent", true, true},
                                         DrainCase{"StopWithoutAgent", false, true},
                                         DrainCase{"ByHandWithAgent", true, false},
                                         DrainCase{"ByHandWithoutAgent", false, false}),
                         [](const testing::TestParamInfo<DrainCase>& each) {
                           return std::string(each.param.name);
                         });

// Behind a balancer: while draining, its LOCAL health check is greeted and says goodbye unseen,
// and a player it names is refused by that player's name.
TEST(DrainTest, BehindABalancerTheHealthCheckPassesAndAPlayerIsRefusedByName) {
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store, true);
  options.proxy_from.push_back(*AddressRange::Parse("127.0.0.2"));
  RunningServer server(options);
  server->Drain();
  RawClient health(server.Port(), "127.0.0.2");
  health.Send(test::ProxyV2Local() + "Hello1\r\n");
  EXPECT_EQ(health.Read(kGreeted.size()), kGreeted);
  health.Send("Bye\r\n");
  bool closed = false;
  EXPECT_EQ(health.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  RawClient player(server.Port(), "127.0.0.2");
  player.Send(test::ProxyV2For(test::Player("127.0.0.9", 4444)) + "Hello1\r\n");
  EXPECT_EQ(player.Read(kGreeted.size()), kGreeted);
  player.Send(protocol::Line(protocol::kListRequest));
  EXPECT_EQ(player.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(server.WaitForLines(": refused: draining"));
  const auto log = server.Log();
  const auto refused = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.ends_with(": refused: draining");
  });
  EXPECT_TRUE(refused->starts_with("127.0.0.9:4444 via 127.0.0.2:")) << *refused;
  EXPECT_EQ(server.CountLines(": refused: draining"), 1u);
  EXPECT_EQ(server->Stats().health_checks.load(), 1u);
}

TEST(DrainTest, AReloadNeverDrains) {
  TempFolder source, store, game;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store, true));
  const std::string before = server->CurrentRelease()->Id();
  WriteGame(source, 2);
  PublishFolder(store.Path(), source.Path());
  server->Reload();
  ASSERT_NE(server->CurrentRelease()->Id(), before);
  EXPECT_EQ(AskAgent(server->AgentPort()), "up ready\n");
  EXPECT_TRUE(ShowsDraining(server->MetricsPort(), false));
  ExpectInstalled(RunCheck(server.Port(), game));
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
  EXPECT_EQ(server.CountLines(": refused: draining"), 0u);
}

}  // namespace
}  // namespace updater::server
