// The sockets' ownership over loopback: a socket ends its connection exactly once, however it is
// let go of, and a moved socket carries its connection while the one moved from holds none.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace updater::platform {
namespace {

using namespace std::chrono_literals;

// An upper limit for each connect, accept, send and wait below, so that a broken case ends in a
// failed check instead of a hang.
constexpr auto kPatience = 5s;

struct Connection {
  StreamSocket client;
  StreamSocket server;
};

// Works on one thread: the system completes the connect into the listener's queue before Accept is
// called. No other connection may be waiting there, or Accept would hand out that one instead.
Connection Connect(ListeningSocket& listener) {
  Connection connection;
  connection.client = StreamSocket::Connect({{127, 0, 0, 1}}, listener.Port(), kPatience);
  connection.server = listener.Accept(kPatience);
  return connection;
}

// A view only: in Bytes("late") the temporary string lives until the end of the full expression,
// which covers the send.
std::span<const std::byte> Bytes(const std::string& text) {
  return std::as_bytes(std::span(text));
}

// What the socket receives until `count` bytes came, the peer closed, or it failed.
std::string ReceiveUpTo(StreamSocket& socket, std::size_t count) {
  std::string received;
  std::array<std::byte, 64> block{};
  // TCP keeps no message borders, so "ping" may come in several receives. A receive is not limited
  // to what is still missing, so the result can be longer than `count`.
  while (received.size() < count && socket.WaitReadable(kPatience)) {
    const ReceiveResult result = socket.Receive(block);
    if (result.status != ReceiveStatus::Data) break;
    received.append(reinterpret_cast<const char*>(block.data()), result.count);
  }
  return received;
}

// What the next receive reads once there is something to read.
ReceiveStatus NextReceive(StreamSocket& socket) {
  std::array<std::byte, 16> block{};
  // NotReady stands for a wait that ran out, a status that none of the tests accepts.
  if (!socket.WaitReadable(kPatience)) return ReceiveStatus::NotReady;
  return socket.Receive(block).status;
}

TEST(SocketOwnership, EveryWayOfLettingGoClosesTheConnection) {
  ListeningSocket listener = ListeningSocket::Listen("127.0.0.1", 0, 4);
  ASSERT_TRUE(listener.Valid());
  // Each ending gets a fresh connection. A second Close must find nothing left to close, an
  // assignment must release the connection it overwrites, and `taken` ends its connection in its
  // destructor, as the lambda returns.
  const std::pair<const char*, std::function<void(StreamSocket&)>> endings[] = {
      {"Close", [](StreamSocket& socket) { socket.Close(); }},
      {"ShutdownAndClose", [](StreamSocket& socket) { socket.ShutdownAndClose(); }},
      {"Close twice",
       [](StreamSocket& socket) {
         socket.Close();
         socket.Close();
       }},
      {"an empty socket moved over it", [](StreamSocket& socket) { socket = StreamSocket(); }},
      {"moved away, then the new owner dropped",
       [](StreamSocket& socket) { const StreamSocket taken(std::move(socket)); }},
  };
  for (const auto& [ending, end] : endings) {
    SCOPED_TRACE(ending);
    Connection connection = Connect(listener);
    ASSERT_TRUE(connection.client.Valid());
    ASSERT_TRUE(connection.server.Valid());
    end(connection.client);
    EXPECT_FALSE(connection.client.Valid());
    EXPECT_FALSE(connection.client.SendAll(Bytes("late"), kPatience));
    // Even with no room to receive into, the missing connection has to be reported as a failure.
    EXPECT_EQ(connection.client.Receive({}).status, ReceiveStatus::Failed);
    // Seen from the peer, this proves that the connection itself ended and not just that the
    // client forgot it.
    EXPECT_EQ(NextReceive(connection.server), ReceiveStatus::Closed);
  }
}

TEST(SocketOwnership, MovedSocketsCarryTheirConnection) {
  ListeningSocket first = ListeningSocket::Listen("127.0.0.1", 0, 4);
  ASSERT_TRUE(first.Valid());
  const std::uint16_t port = first.Port();
  ListeningSocket listener(std::move(first));
  // The moved-from object is used on purpose: it must be empty, not merely unspecified.
  EXPECT_FALSE(first.Valid());
  ASSERT_TRUE(listener.Valid());
  EXPECT_EQ(listener.Port(), port);

  Connection connection = Connect(listener);
  ASSERT_TRUE(connection.client.Valid());
  StreamSocket client;
  client = std::move(connection.client);
  EXPECT_FALSE(connection.client.Valid());
  ASSERT_TRUE(client.Valid());
  ASSERT_TRUE(client.SendAll(Bytes("ping"), kPatience));
  EXPECT_EQ(ReceiveUpTo(connection.server, 4), "ping");
  ASSERT_TRUE(connection.server.SendAll(Bytes("pong"), kPatience));
  EXPECT_EQ(ReceiveUpTo(client, 4), "pong");
}

TEST(SocketOwnership, AListenerMovedOverAnotherClosesTheOther) {
  ListeningSocket replaced = ListeningSocket::Listen("127.0.0.1", 0, 4);
  ListeningSocket kept = ListeningSocket::Listen("127.0.0.1", 0, 4);
  ASSERT_TRUE(replaced.Valid());
  ASSERT_TRUE(kept.Valid());
  // Connected, but never accepted: it ends with the listener that holds it.
  StreamSocket waiting = StreamSocket::Connect({{127, 0, 0, 1}}, replaced.Port(), kPatience);
  ASSERT_TRUE(waiting.Valid());
  const std::uint16_t kept_port = kept.Port();
  replaced = std::move(kept);
  EXPECT_FALSE(kept.Valid());
  EXPECT_EQ(replaced.Port(), kept_port);
  const ReceiveStatus ended = NextReceive(waiting);
  // A connection dropped before it was accepted may end in a reset, which reads as Failed, or in
  // an orderly close.
  EXPECT_TRUE(ended == ReceiveStatus::Failed || ended == ReceiveStatus::Closed);
  EXPECT_TRUE(Connect(replaced).server.Valid());
}

}  // namespace
}  // namespace updater::platform
