// A host name with several addresses, where a server accepts and then ends the connection before
// it sends a byte (a full one turns players away so): the check goes on to the next address and
// greets it anew, and that server sees exactly the dialogue of a check that reached it first. A
// server that sent anything, or stayed silent until the read ran out, answers for the check.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/check_session.h"
#include "update/transport.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using test::kBye;
using test::kHello;
using test::kListRequest;
using test::ScriptPeer;

// What the server at one address does.
enum class Server {
  ClosesAtOnce,    // accepts and ends its side before any byte (the client may still send)
  DropsAtOnce,     // accepts and closes the socket, so that the client's bytes reset it
  WrongGreeting,   // answers "Hello1" with a line that is not "Greetings", then closes
  PartOfGreeting,  // sends "Gree" and closes
  Silent,          // accepts and sends nothing until the client gives up
  Serves,          // a whole dialogue with nothing to fetch
  Refuses,         // nothing listens
  Unreached,       // listens, and the check must never connect to it
};

const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

platform::Ipv4Address Parse(const char* dotted) {
  const auto address = platform::ResolveIpv4(dotted);
  if (!address) throw std::runtime_error("not an address");
  return *address;
}

// One address's server, listening on the port that all the addresses share.
class AddressServer {
 public:
  AddressServer(Server kind, const char* address, std::uint16_t port) : kind_(kind) {
    switch (kind) {
      case Server::ClosesAtOnce:
        peer_ = std::make_unique<ScriptPeer>(address, port);
        peer_->Close();
        break;
      case Server::WrongGreeting:
        peer_ = std::make_unique<ScriptPeer>(address, port);
        peer_->Expect(kHello).Send("Greetings \r\n").Close();
        break;
      case Server::PartOfGreeting:
        peer_ = std::make_unique<ScriptPeer>(address, port);
        peer_->Send("Gree").Close();
        break;
      case Server::Silent:
        peer_ = std::make_unique<ScriptPeer>(address, port);
        peer_->Expect(kHello);  // and then holds the connection until the client lets go
        break;
      case Server::Serves:
        peer_ = std::make_unique<ScriptPeer>(address, port);
        test::GreetAndList(*peer_, test::ListBody({})).Expect(kBye).Close();
        break;
      case Server::DropsAtOnce:
      case Server::Unreached:
        listener_ = platform::ListeningSocket::Listen(address, port, 1);
        if (!listener_.Valid()) throw std::runtime_error("cannot listen");
        break;
      case Server::Refuses:
        break;
    }
  }
  ~AddressServer() {
    if (dropper_.joinable()) dropper_.join();
  }

  std::uint16_t Port() const { return peer_ ? peer_->Port() : listener_.Port(); }

  void Start() {
    if (peer_) peer_->Start();
    if (kind_ == Server::DropsAtOnce) {
      dropper_ = std::thread([this] { listener_.Accept(20s).Close(); });
    }
  }

  // After the check: what this server saw of it.
  void ExpectSeen(std::size_t index) {
    SCOPED_TRACE(kAddresses[index]);
    switch (kind_) {
      case Server::ClosesAtOnce:
      case Server::WrongGreeting:
      case Server::PartOfGreeting:
      case Server::Silent:
        // The greeting, and nothing after it: the check left this server alone.
        EXPECT_EQ(peer_->Received(), kHello);
        EXPECT_TRUE(peer_->ClientClosed());
        break;
      case Server::Serves:
        EXPECT_EQ(peer_->Received(), kHello + kListRequest + kBye);
        break;
      case Server::Unreached:
        // A connection the check made would be waiting here by now.
        EXPECT_FALSE(listener_.Accept(0ms).Valid());
        break;
      case Server::DropsAtOnce:
      case Server::Refuses:
        break;
    }
  }

 private:
  Server kind_;
  std::unique_ptr<ScriptPeer> peer_;
  platform::ListeningSocket listener_;
  std::thread dropper_;
};

struct Servers {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<AddressServer>> at;  // at[i] on kAddresses[i]
};

// The servers on the first addresses of kAddresses, all on one port, in that order.
Servers ServersOnOnePort(const std::vector<Server>& kinds) {
  // A port that is free on the first address; in the rare case that another address has it
  // taken, another.
  for (int tries = 0; tries < 20; ++tries) {
    try {
      Servers servers;
      if (kinds.front() == Server::Refuses) {
        servers.port = platform::ListeningSocket::Listen(kAddresses[0], 0, 1).Port();
      }
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        servers.at.push_back(
            std::make_unique<AddressServer>(kinds[i], kAddresses[i], servers.port));
        if (servers.port == 0) servers.port = servers.at.back()->Port();
      }
      return servers;
    } catch (const std::runtime_error&) {
    }
  }
  throw std::runtime_error("no port free on every address");
}

struct Case {
  const char* what;
  std::vector<Server> servers;
  Lines log;
};

TEST(NextAddress, AServerThatEndsBeforeAnyByteSendsTheCheckOnAndNoOtherReplyDoes) {
  const Lines served = {"No update needed.", "Checking end."};
  const Lines failed = {"Server responce fail.", "Checking end."};
  const Case cases[] = {
      {"the first closes at once, the second serves",
       {Server::ClosesAtOnce, Server::Serves},
       served},
      {"the first closes its socket at once, the second serves",
       {Server::DropsAtOnce, Server::Serves},
       served},
      {"two close at once, the third serves",
       {Server::ClosesAtOnce, Server::DropsAtOnce, Server::Serves},
       served},
      {"the first closes at once, the second refuses, the third serves",
       {Server::ClosesAtOnce, Server::Refuses, Server::Serves},
       served},
      {"the first refuses, the second closes at once, the third serves",
       {Server::Refuses, Server::ClosesAtOnce, Server::Serves},
       served},
      {"every address closes at once",
       {Server::ClosesAtOnce, Server::ClosesAtOnce, Server::DropsAtOnce},
       failed},
      {"the first closes at once, the last refuses",
       {Server::ClosesAtOnce, Server::Refuses},
       failed},
      {"a wrong greeting ends the check", {Server::WrongGreeting, Server::Unreached}, failed},
      {"part of a greeting ends the check", {Server::PartOfGreeting, Server::Unreached}, failed},
      {"a server that stays silent ends the check", {Server::Silent, Server::Unreached}, failed},
      {"one address that closes at once", {Server::ClosesAtOnce}, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Servers servers = ServersOnOnePort(c.servers);
    std::vector<platform::Ipv4Address> addresses;
    for (std::size_t i = 0; i < servers.at.size(); ++i) addresses.push_back(Parse(kAddresses[i]));
    for (auto& server : servers.at) server->Start();

    test::TempFolder folder;
    CheckSettings settings;
    settings.language = UiLanguage::English;
    settings.game_folder = folder.Game();
    settings.timeouts.connect = 10s;
    settings.timeouts.idle_read = 300ms;  // how long the silent server has
    test::RecordingWindow window("replicas.test", servers.port);
    RunUpdateCheckOver(window, settings,
                       SocketTransport([&](const std::string&) { return addresses; }));

    EXPECT_EQ(window.log, c.log);
    for (std::size_t i = 0; i < servers.at.size(); ++i) servers.at[i]->ExpectSeen(i);
  }
}

}  // namespace
}  // namespace updater
