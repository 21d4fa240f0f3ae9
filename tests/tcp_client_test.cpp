// The client's connection on its own: connecting, sending, and the in-memory connection that the
// fuzz target drives the dialogue through, held against a real loopback socket.
#include "update/tcp_client.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/memory_transport.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/check_session.h"
#include "update/update_check.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

void Aim(TcpClient& client, std::uint16_t port) {
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(std::to_string(port));
  client.SetBlockMode(BlockMode::ThreadBlocking);
}

// When the attempt that opening makes is refused, Connect makes one more: a server that has come
// up in between is reached.
TEST(TcpClientConnect, TheSecondAttemptReachesAServerThatCameUpAfterTheFirst) {
  platform::ListeningSocket listener;
  TcpClient client(TcpTimeouts{5s, 5s});
  // A port that was just free; in the rare case that something else takes it meanwhile, another.
  for (int tries = 0; tries < 20 && !listener.Valid(); ++tries) {
    const std::uint16_t port = platform::ListeningSocket::Listen("127.0.0.1", 0, 1).Port();
    ASSERT_NE(port, 0);
    Aim(client, port);
    client.SetActive(true);  // refused: nothing listens there
    listener = platform::ListeningSocket::Listen("127.0.0.1", port, 1);
  }
  ASSERT_TRUE(listener.Valid());
  EXPECT_TRUE(client.Connect());
  EXPECT_TRUE(listener.Accept(5s).Valid());
}

// A server that accepts and then reads nothing: once the system's buffers are full, the send
// gives up after the idle time instead of holding the check for ever.
TEST(TcpClientSend, APeerThatStopsReadingTimesTheSendOut) {
  auto listener = platform::ListeningSocket::Listen("127.0.0.1", 0, 1);
  ASSERT_TRUE(listener.Valid());
  TcpTimeouts timeouts;
  timeouts.connect = 5s;
  timeouts.idle_read = 300ms;
  TcpClient client(timeouts);
  Aim(client, listener.Port());
  client.SetActive(true);
  ASSERT_TRUE(client.Connect());
  platform::StreamSocket never_reads = listener.Accept(5s);
  ASSERT_TRUE(never_reads.Valid());
  const std::string far_more_than_buffered(64u << 20, 'x');
  auto send = std::async(std::launch::async, [&] { client.Sendln(far_more_than_buffered); });
  const bool gave_up = send.wait_for(30s) == std::future_status::ready;
  never_reads.ShutdownAndClose();  // ends a send that hangs, so that the test ends either way
  send.get();
  EXPECT_TRUE(gave_up);
}

struct Outcome {
  std::vector<std::string> log;
  std::string sent;
};

CheckSettings SettingsFor(const test::TempFolder& folder) {
  CheckSettings settings;
  settings.language = UiLanguage::English;
  settings.game_folder = folder.Game();
  settings.timeouts = {5s, 5s};
  return settings;
}

Outcome OverLoopback(std::string_view reply) {
  test::TempFolder folder;
  test::ScriptPeer peer;
  peer.Send(reply).Close();
  test::RecordingWindow window("127.0.0.1", peer.Port());
  peer.Start();
  RunUpdateCheck(window, SettingsFor(folder));
  return {window.log, peer.Received()};
}

Outcome InMemory(std::string_view reply) {
  test::TempFolder folder;
  std::string sent;
  test::RecordingWindow window("127.0.0.1", protocol::kDefaultPort);
  RunUpdateCheckOver(window, SettingsFor(folder),
                     std::make_unique<test::MemoryTransport>(reply, &sent));
  return {window.log, sent};
}

// What a server sends in one go before it closes, as the fuzz target feeds it: the check logs the
// same lines and sends the same bytes whichever connection carries it.
TEST(MemoryTransport, GivesTheSameCheckAsALoopbackSocket) {
  const std::string greet_and_list = "Greetings\r\nTake hashes list\r\n";
  const std::string one_entry = greet_and_list + test::ListBody({{"a.txt", "1"}});
  const std::string replies[] = {
      "",
      "Greetings\r\n",
      "Greetings\r\nTake hashes",
      greet_and_list + test::ListBody({}),
      greet_and_list + std::string("\x03\0\0", 3),
      one_entry,
      one_entry + "Catch\r\n" + test::Le32(5) + "hello",
      one_entry + "Catchpack\r\n" + test::Le32(3) + "abc",
      one_entry + "Catch\r\n" + test::Le32(0x80000000u),
      greet_and_list + test::ListBody({{"a.txt", "1"}, {"b/c.txt", "2"}}) + "Catch\r\n" +
          test::Le32(2) + "hiCatch\r\n" + test::Le32(1) + "x",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    const Outcome loopback = OverLoopback(reply);
    const Outcome memory = InMemory(reply);
    EXPECT_EQ(memory.log, loopback.log);
    EXPECT_EQ(memory.sent, loopback.sent);
    ASSERT_FALSE(memory.log.empty());
    EXPECT_EQ(memory.log.back(), "Checking end.");
  }
}

}  // namespace
}  // namespace updater
