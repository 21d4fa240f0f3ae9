// update-server behind a balancer: connections from a --proxy-from address begin with a PROXY
// header, whose player is logged and limited; health checks are served unseen; a header from
// anyone else, or none from a balancer, ends that connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "server/serve/metrics.h"
#include "tests/server/proxy_fixture.h"
#include "tests/server/server_fixture.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using test::Player;
using test::ProxyV1For;
using test::ProxyV2;
using test::ProxyV2For;
using test::ProxyV2Local;
using test::PublishFolder;
using test::RawClient;
using test::RunningServer;
using test::TempFolder;

// The balancer's address; players connect straight from 127.0.0.1.
constexpr const char* kBalancer = "127.0.0.2";

const std::string kHello = protocol::Line(protocol::kHello);
const std::string kGreeted = protocol::Line(protocol::kGreetings);
const std::string kBye = protocol::Line(protocol::kBye);

std::size_t Refused(Server& server, Refusal refusal) {
  return server.Stats().refused[static_cast<std::size_t>(refusal)].load();
}

std::size_t Ended(Server& server, Ending ending) {
  return server.Stats().ended[static_cast<std::size_t>(ending)].load();
}

class ProxyServeTest : public ::testing::Test {
 protected:
  ProxyServeTest() {
    // Names no longer than "Give hashes list": a version 1 line does not fit a request line.
    source_.Write("game.exe", "exe");
    PublishFolder(store_.Path(), source_.Path());
  }
  ServeOptions Options(std::size_t max_per_address = 256) const {
    ServeOptions options;
    options.store = store_.Path();
    options.stop_deadline = std::chrono::seconds(5);
    options.max_per_address = max_per_address;
    options.proxy_from.push_back(*AddressRange::Parse(kBalancer));
    return options;
  }
  // The one log line that starts with `start`, or nothing.
  static std::string LineStarting(const RunningServer& server, const std::string& start) {
    std::string found;
    for (const auto& line : server.Log()) {
      if (line.starts_with(start)) found = line;
    }
    return found;
  }

  TempFolder source_, store_;
};

// A connection through the balancer whose header goes out in `pieces` sends, each at once.
std::unique_ptr<RawClient> ThroughBalancer(std::uint16_t port,
                                           const std::vector<std::string>& pieces) {
  auto client = std::make_unique<RawClient>(port, kBalancer);
  for (const auto& piece : pieces) client->Send(piece);
  return client;
}

struct PlayerCase {
  const char* what;
  std::string header;
  std::string player;  // how the log names the player
};

// Each version and family names the player in the log, the header and the greeting arriving in
// one segment or the header cut anywhere.
TEST_F(ProxyServeTest, TheHeaderNamesThePlayerWhateverPiecesItComesIn) {
  const std::vector<PlayerCase> cases = {
      {"v2 TCP4", ProxyV2For(Player("203.0.113.7", 50211)), "203.0.113.7:50211"},
      {"v2 TCP6", ProxyV2For(Player("2001:db8:7::1", 50212)), "[2001:db8:7::1]:50212"},
      {"v1 TCP4", ProxyV1For(Player("203.0.113.8", 50213)), "203.0.113.8:50213"},
      {"v1 TCP6", ProxyV1For(Player("2001:db8:8::1", 50214)), "[2001:db8:8::1]:50214"},
  };
  RunningServer server(Options());
  std::size_t byes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> ways = {{c.header + kHello}};
    // Cut in two after every byte of the header, the greeting after it.
    for (std::size_t cut = 1; cut < c.header.size(); ++cut)
      ways.push_back({c.header.substr(0, cut), c.header.substr(cut) + kHello});
    std::vector<std::string> bytewise;
    for (const char byte : c.header) bytewise.emplace_back(1, byte);
    bytewise.push_back(kHello);
    ways.push_back(bytewise);
    for (std::size_t way = 0; way < ways.size(); ++way) {
      SCOPED_TRACE("way " + std::to_string(way));
      auto client = ThroughBalancer(server.Port(), ways[way]);
      ASSERT_EQ(client->Read(kGreeted.size()), kGreeted);
      client->Send(kBye);
      bool closed = false;
      EXPECT_EQ(client->ReadToClose(&closed), "");
      EXPECT_TRUE(closed);
      ASSERT_TRUE(server.WaitForLines(": bye", ++byes));
    }
    const std::string line = LineStarting(server, c.player + " via " + kBalancer + ":");
    EXPECT_TRUE(line.ends_with(": bye")) << line;
  }
  EXPECT_EQ(server->Stats().accepted.load(), byes);
}

// Sent by the player itself, a PROXY header is a bad request: a player cannot pose as another.
TEST_F(ProxyServeTest, AHeaderFromAnAddressNotListedIsABadRequest) {
  const std::vector<PlayerCase> cases = {
      {"v1", ProxyV1For(Player("203.0.113.7", 50211)), ""},
      {"v2", ProxyV2For(Player("203.0.113.7", 50211)), ""},
  };
  RunningServer server(Options());
  std::size_t bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server.Port(), "127.0.0.1");
    client.Send(c.header + kHello);
    bool closed = false;
    EXPECT_EQ(client.ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(EndingText(Ending::BadRequest), ++bad));
  }
  // Nor can a player behind the balancer: a second header after the balancer's is no greeting.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("after the balancer's, ") + c.what);
    auto client = ThroughBalancer(server.Port(), {ProxyV2For(Player("203.0.113.8", 1)) + c.header});
    bool closed = false;
    EXPECT_EQ(client->ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(EndingText(Ending::BadRequest), ++bad));
  }
  EXPECT_EQ(LineStarting(server, "203.0.113.7"), "");
  RawClient player(server.Port(), "127.0.0.1");
  player.Send(kHello);
  EXPECT_EQ(player.Read(kGreeted.size()), kGreeted);
}

struct RefusedCase {
  const char* what;
  std::string sent;  // nothing more follows until the server closes
  Ending ending;
  std::string detail;  // what the log line ends with
};

// From the balancer, a connection without a whole header in time, or with a bad one, ends with
// its own cause and nothing sent, the balancer's address in the log.
TEST_F(ProxyServeTest, FromTheBalancerNoHeaderOrABadOneEndsTheConnection) {
  const std::string header = ProxyV2For(Player("203.0.113.7", 50211));
  std::string lying = ProxyV2(0x21, 0x11, test::ProxyBlock(Player("203.0.113.7", 50211)));
  lying[15] = 11;  // one byte short of two addresses and two ports
  const std::vector<RefusedCase> cases = {
      {"the greeting without a header", kHello, Ending::NoProxyHeader, ""},
      {"silence", "", Ending::NoProxyHeader, ""},
      {"half a header, then silence", header.substr(0, header.size() / 2), Ending::NoProxyHeader,
       ""},
      {"v1 line not whole, then silence", "PROXY TCP4 203.0.113.7", Ending::NoProxyHeader, ""},
      {"a length that lies", lying + kHello, Ending::BadProxyHeader,
       ": version 2 length shorter than its addresses"},
      {"too long a v2 header",
       ProxyV2(0x21, 0x11, test::ProxyBlock(Player("203.0.113.7", 50211)) + std::string(600, 'x')),
       Ending::BadProxyHeader, ": version 2 header longer than 536 bytes"},
      {"too long a v1 line", "PROXY UNKNOWN " + std::string(120, 'x'), Ending::BadProxyHeader,
       ": version 1 line longer than 107 bytes"},
      {"v1 without CR", "PROXY TCP4 203.0.113.7 10.0.0.2 50211 4040\n" + kHello,
       Ending::BadProxyHeader, ": version 1 line not ended by CRLF"},
      {"v2 of another version", ProxyV2(0x11, 0x11, ""), Ending::BadProxyHeader,
       ": version 2 signature with another version"},
  };
  ServeOptions options = Options();
  options.limits.line_deadline = std::chrono::milliseconds(500);
  RunningServer server(options);
  // All at once: the ones that wait for the deadline wait for it together.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(server.Port(), kBalancer));
    clients.back()->Send(c.sent);
  }
  std::map<std::string, std::size_t> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    bool closed = false;
    EXPECT_EQ(clients[i]->ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ++expected[std::string(EndingText(cases[i].ending)) + cases[i].detail];
  }
  for (const auto& [ending, count] : expected) {
    SCOPED_TRACE(ending);
    ASSERT_TRUE(server.WaitForLines(ending, count));
    // Only the lines of this ending (a shorter one is the end of a longer one's text).
    std::size_t exact = 0;
    for (const auto& line : server.Log()) {
      if (!line.ends_with(": " + ending)) continue;
      ++exact;
      EXPECT_TRUE(line.starts_with(std::string(kBalancer) + ":")) << line;
    }
    EXPECT_EQ(exact, count);
  }
  EXPECT_EQ(server->Stats().accepted.load(), cases.size());
  EXPECT_EQ(server->Stats().health_checks.load(), 0u);
}

// The balancer's health checks (LOCAL, or a header that knows no addresses) get their dialogue,
// but no log line and no count but their own; a connection that opens and closes is one too.
TEST_F(ProxyServeTest, HealthChecksAreServedButNeitherLoggedNorCounted) {
  const std::vector<PlayerCase> cases = {
      {"v2 LOCAL", ProxyV2Local(), ""},
      {"v2 PROXY of the UNSPEC family", ProxyV2(0x21, 0x00, ""), ""},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
  };
  RunningServer server(Options(1));
  {
    // Connects, sends nothing and closes its side; the server's close comes after its count.
    asio::io_context io;
    asio::ip::tcp::socket check(io);
    check.open(asio::ip::tcp::v4());
    check.bind({asio::ip::make_address(kBalancer), 0});
    check.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    check.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::array<char, 16> block{};
    std::error_code end;
    EXPECT_EQ(asio::read(check, asio::buffer(block), end), 0u);
    EXPECT_EQ(end, asio::error::eof);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks at once do not use up any address's room.
    auto first = ThroughBalancer(server.Port(), {c.header + kHello});
    auto second = ThroughBalancer(server.Port(), {c.header + kHello});
    EXPECT_EQ(first->Read(kGreeted.size()), kGreeted);
    EXPECT_EQ(second->Read(kGreeted.size()), kGreeted);
    for (auto* check : {first.get(), second.get()}) {
      check->Send(kBye);
      bool closed = false;
      EXPECT_EQ(check->ReadToClose(&closed), "");
      EXPECT_TRUE(closed);
    }
  }
  // A player after them: once its line is there, the checks' ends have been seen to.
  auto player = ThroughBalancer(server.Port(), {ProxyV2For(Player("203.0.113.9", 1)) + kHello});
  ASSERT_EQ(player->Read(kGreeted.size()), kGreeted);
  player->Send(kBye);
  player->ReadToClose();
  ASSERT_TRUE(server.WaitForLines(": bye"));
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 2u) << log.back();  // "serving release …" and the player's
  EXPECT_TRUE(log[1].starts_with("203.0.113.9:1 via ")) << log[1];
  EXPECT_EQ(server->Stats().health_checks.load(), 2 * cases.size() + 1);
  EXPECT_EQ(server->Stats().accepted.load(), 1u);
  EXPECT_EQ(Ended(*server, Ending::Bye), 1u);
  EXPECT_EQ(Ended(*server, Ending::ClientClosed), 0u);
  const std::string metrics = MetricsText(server->Stats(), *server->CurrentRelease());
  EXPECT_NE(metrics.find("update_server_health_checks_total " +
                         std::to_string(2 * cases.size() + 1) + "\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("update_server_connections_accepted_total 1\n"), std::string::npos);
}

// With one connection per address, three players behind one balancer are all served at once; a
// second connection of one of them is refused, under the player's name, until its first ends.
TEST_F(ProxyServeTest, ThePerAddressLimitCountsEachPlayerNotTheBalancer) {
  RunningServer server(Options(1));
  std::vector<std::unique_ptr<RawClient>> players;
  for (const char* address : {"203.0.113.1", "203.0.113.2", "2001:db8:3::1"}) {
    SCOPED_TRACE(address);
    players.push_back(
        ThroughBalancer(server.Port(), {ProxyV2For(Player(address, 40000)) + kHello}));
    ASSERT_EQ(players.back()->Read(kGreeted.size()), kGreeted);
  }
  // The same player again, and another host of the third one's /64.
  std::size_t refused = 0;
  for (const char* address : {"203.0.113.2", "2001:db8:3::2"}) {
    SCOPED_TRACE(address);
    auto again = ThroughBalancer(server.Port(), {ProxyV2For(Player(address, 40001)) + kHello});
    bool closed = false;
    EXPECT_EQ(again->ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(" refused: max_per_address", ++refused));
    EXPECT_TRUE(server.Log().back().starts_with(ClientName(Player(address, 40001)) + " via " +
                                                kBalancer + ":"))
        << server.Log().back();
  }
  EXPECT_EQ(Refused(*server, Refusal::MaxPerAddress), 2u);
  EXPECT_EQ(server->Stats().accepted.load(), 3u);

  players[1]->Send(kBye);
  players[1]->ReadToClose();
  ASSERT_TRUE(server.WaitForLines(": bye"));
  auto after = ThroughBalancer(server.Port(), {ProxyV1For(Player("203.0.113.2", 40002)) + kHello});
  EXPECT_EQ(after->Read(kGreeted.size()), kGreeted);
  // Players still go straight to the server too, limited by their own address.
  RawClient direct(server.Port(), "127.0.0.1");
  direct.Send(kHello);
  EXPECT_EQ(direct.Read(kGreeted.size()), kGreeted);
}

// Players of many /64s in one /48 share its limit, besides each /64's: with two a /64 and five
// a /48, the sixth player of that network is refused though its own /64 has room, and a
// player of the next /48 is served.
TEST_F(ProxyServeTest, ThePerNetworkLimitCountsEveryClientOfASlash48) {
  ServeOptions options = Options(2);
  options.max_per_network = 5;
  RunningServer server(options);
  std::vector<std::unique_ptr<RawClient>> players;
  for (const char* address : {"2001:db8:1:1::1", "2001:db8:1:1::2", "2001:db8:1:2::1",
                              "2001:db8:1:2::2", "2001:db8:1:3::1"}) {
    SCOPED_TRACE(address);
    players.push_back(
        ThroughBalancer(server.Port(), {ProxyV2For(Player(address, 40000)) + kHello}));
    ASSERT_EQ(players.back()->Read(kGreeted.size()), kGreeted);
  }
  auto sixth =
      ThroughBalancer(server.Port(), {ProxyV2For(Player("2001:db8:1:3::2", 40000)) + kHello});
  bool closed = false;
  EXPECT_EQ(sixth->ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(server.WaitForLines(" refused: max_per_network"));
  EXPECT_EQ(Refused(*server, Refusal::MaxPerNetwork), 1u);
  EXPECT_EQ(Refused(*server, Refusal::MaxPerAddress), 0u);
  auto next =
      ThroughBalancer(server.Port(), {ProxyV2For(Player("2001:db8:2:1::1", 40000)) + kHello});
  EXPECT_EQ(next->Read(kGreeted.size()), kGreeted);
  // A player that leaves gives its network's slot back.
  players[0]->Send(kBye);
  players[0]->ReadToClose();
  ASSERT_TRUE(server.WaitForLines(": bye"));
  auto again =
      ThroughBalancer(server.Port(), {ProxyV2For(Player("2001:db8:1:3::2", 40001)) + kHello});
  EXPECT_EQ(again->Read(kGreeted.size()), kGreeted);
}

}  // namespace
}  // namespace updater::server
