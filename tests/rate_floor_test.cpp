// The floor on the server's rate: a server that trickles any part of the dialogue below the floor
// is given up with the log line of the read that was waiting; one that is slow but above the floor
// is waited for. The dialogues run on a scripted server's clock at the client's own limits (a
// check there takes no real time); one trickle runs over a loopback socket with the limits made
// short. Each trickle, unhindered, would end well.
#include "update/rate_floor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/clocked_peer.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/check_session.h"
#include "update/update_check.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using test::ClockedPeer;
using test::kBye;
using test::kHello;
using test::kListRequest;
using test::Le32;
using test::RecordingWindow;
using test::Request;
using test::ScriptPeer;
using test::TempFolder;
using Lines = std::vector<std::string>;

// The client's own floor, on the scripted clock.
constexpr std::chrono::milliseconds kWindow = TcpTimeouts{}.rate_window;
constexpr std::size_t kFloor = TcpTimeouts{}.rate_floor_bytes;
// Over a socket, where the waits are real.
constexpr std::chrono::milliseconds kSocketWindow = 1s;

TEST(RateFloorTest, OnlyRecordedWaitingCountsAndEnoughBytesStartAFreshWindow) {
  RateFloor floor(60s, 1024);
  const auto now = RateFloor::Clock::now();
  EXPECT_EQ(floor.WaitLimit(now), now + 60s);
  floor.Record(40s, 1000);
  // Whatever time passed between the waits, 20 s of waiting are left.
  EXPECT_EQ(floor.WaitLimit(now + 1h), now + 1h + 20s);
  floor.Record(5s, 24);  // 1024 bytes in the window: the next one starts
  EXPECT_EQ(floor.WaitLimit(now), now + 60s);
  floor.Record(60s, 1023);
  EXPECT_LE(floor.WaitLimit(now), now);  // waited out: no more waiting
}

// The server's side of a whole dialogue, in the parts that the client reads one by one: one listed
// file, fetched plain.
struct ServerPart {
  const char* what;
  std::string after;  // what the client sends before the server sends this part
  std::string bytes;
  Lines log;  // when the floor ends the read of this part, before "Checking end."
};

const std::string kPayload(48, 'p');

std::vector<ServerPart> DialogueParts() {
  const std::string received = "Receive file " + std::to_string(kPayload.size()) + " bytes.";
  return {
      {"greeting", kHello, "Greetings\r\n", {"Server responce fail."}},
      {"list header", kListRequest, "Take hashes list\r\n", {"Server not give list of hashes."}},
      {"file count", "", Le32(1), {"Error on files count information receive."}},
      {"list entry", "", "file\r\nx\r\n", {"Error on file information receive."}},
      {"file reply", Request("file"), "Catch\r\n", {"Unknown message on files receiving."}},
      {"payload size",
       "",
       Le32(static_cast<std::uint32_t>(kPayload.size())),
       {"Error on file size information receive."}},
      {"payload", "", kPayload, {received, "Error on file data receive."}},
  };
}

// The script of a whole dialogue with the part `slow` trickled over three windows, a few bytes at
// a time: far below the floor.
template <typename Peer>
void ScriptWithOneSlowPart(Peer& peer, std::size_t slow, std::chrono::milliseconds window) {
  const auto parts = DialogueParts();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].after.empty()) peer.Expect(parts[i].after);
    if (i == slow) {
      const std::size_t piece = std::max<std::size_t>(1, parts[i].bytes.size() / 8);
      const auto pieces = (parts[i].bytes.size() + piece - 1) / piece;
      peer.Trickle(parts[i].bytes, piece,
                   std::chrono::duration_cast<std::chrono::milliseconds>(3 * window / pieces));
    } else {
      peer.Send(parts[i].bytes);
    }
  }
  peer.Expect(kBye).Close();
}

class RateFloorCheckTest : public ::testing::Test {
 protected:
  RateFloorCheckTest() {
    settings.language = UiLanguage::English;
    settings.game_folder = folder.Game();
    settings.tick_count = [] { return 0u; };
    // Every single read and line well within its own limit: only the floor can end a trickle.
    settings.timeouts.idle_read = 10 * kWindow;
    settings.timeouts.line = 10 * kWindow;
  }

  RecordingWindow Run(ClockedPeer& peer) {
    RecordingWindow window("127.0.0.1", protocol::kDefaultPort);
    RunUpdateCheckOver(window, settings, peer.Connection());
    return window;
  }

  TempFolder folder;
  CheckSettings settings;
};

TEST_F(RateFloorCheckTest, ATrickleBelowTheFloorEndsWithTheLineOfTheReadThatWaited) {
  const auto parts = DialogueParts();
  for (std::size_t slow = 0; slow < parts.size(); ++slow) {
    const ServerPart& part = parts[slow];
    SCOPED_TRACE(part.what);
    TempFolder case_folder;
    settings.game_folder = case_folder.Game();
    ClockedPeer peer;
    ScriptWithOneSlowPart(peer, slow, kWindow);
    const auto window = Run(peer);

    Lines expected = part.log;
    expected.push_back("Checking end.");
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(peer.Received().find(kBye), std::string::npos);
    EXPECT_EQ(case_folder.Entries(), std::vector<std::string>{});
  }
}

TEST_F(RateFloorCheckTest, ASlowServerAboveTheFloorIsWaitedFor) {
  // A list of 1,001 entries, then a payload of 20 KiB, each at ten times the floor: about three
  // windows in all.
  folder.Write("same", "");
  std::vector<std::pair<std::string, std::string>> entries(1000, {"same", "0"});
  entries.emplace_back("file", "x");
  const std::string list = test::ListBody(entries);
  const std::string payload(20 * 1024, 'q');
  const std::size_t piece = 512;
  const auto every =
      std::chrono::duration_cast<std::chrono::milliseconds>(kWindow * piece / (10 * kFloor));
  ClockedPeer peer;
  test::GreetAndList(peer, "")
      .Trickle(list, piece, every)
      .Expect(Request("file"))
      .Send("Catch\r\n" + Le32(static_cast<std::uint32_t>(payload.size())))
      .Trickle(payload, piece, every)
      .Expect(kBye)
      .Close();
  const auto window = Run(peer);
  EXPECT_EQ(window.log, (Lines{"Receive file 20480 bytes.", "Done, for 0 seconds.",
                               "Update complete.", "Checking end."}));
  EXPECT_EQ(folder.Read("file"), payload);
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("file") + kBye);
  EXPECT_GT(peer.Elapsed(), 2 * kWindow);  // the waiting spanned several windows
}

// The same floor over a loopback socket and the real clock: the payload trickled.
TEST(RateFloorOverTcpTest, APayloadTrickledBelowTheFloorEndsTheCheck) {
  const auto parts = DialogueParts();
  const std::size_t slow = parts.size() - 1;
  ASSERT_STREQ(parts[slow].what, "payload");
  TempFolder folder;
  CheckSettings settings;
  settings.language = UiLanguage::English;
  settings.game_folder = folder.Game();
  settings.tick_count = [] { return 0u; };
  settings.timeouts.connect = 5s;
  settings.timeouts.idle_read = 5s;
  settings.timeouts.line = 10s;
  settings.timeouts.rate_window = kSocketWindow;
  settings.timeouts.rate_floor_bytes = 1024;
  ScriptPeer peer;
  ScriptWithOneSlowPart(peer, slow, kSocketWindow);
  RecordingWindow window("127.0.0.1", peer.Port());
  peer.Start();
  RunUpdateCheck(window, settings);

  Lines expected = parts[slow].log;
  expected.push_back("Checking end.");
  EXPECT_EQ(window.log, expected);
  EXPECT_EQ(peer.Received().find(kBye), std::string::npos);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace updater
