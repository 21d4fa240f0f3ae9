// The floor on the server's rate: a server that trickles any part of the dialogue below the floor
// is given up with the log line of the read that was waiting; one that is slow but above the floor
// is waited for. The limits are made short here; each trickle, unhindered, would end well.
#include "update/rate_floor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using test::kBye;
using test::kHello;
using test::kListRequest;
using test::Le32;
using test::RecordingWindow;
using test::Request;
using test::ScriptPeer;
using test::TempFolder;
using Lines = std::vector<std::string>;

constexpr std::chrono::milliseconds kWindow = 1s;
constexpr std::size_t kFloor = 1024;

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

class RateFloorCheckTest : public ::testing::Test {
 protected:
  RateFloorCheckTest() {
    settings.language = UiLanguage::English;
    settings.game_folder = folder.Game();
    settings.tick_count = [] { return 0u; };
    // Every single read and line well within its own limit: only the floor can end a trickle.
    settings.timeouts.connect = 5s;
    settings.timeouts.idle_read = 5s;
    settings.timeouts.line = 10s;
    settings.timeouts.rate_window = kWindow;
    settings.timeouts.rate_floor_bytes = kFloor;
  }

  RecordingWindow Run(ScriptPeer& peer) {
    RecordingWindow window("127.0.0.1", peer.Port());
    peer.Start();
    RunUpdateCheck(window, settings);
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
    // The part takes three windows to arrive, a few bytes at a time: far below the floor.
    const std::size_t piece = std::max<std::size_t>(1, part.bytes.size() / 8);
    const auto pieces = (part.bytes.size() + piece - 1) / piece;
    const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(3 * kWindow / pieces);
    ScriptPeer peer;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].after.empty()) peer.Expect(parts[i].after);
      if (i == slow) {
        peer.Trickle(parts[i].bytes, piece, every);
      } else {
        peer.Send(parts[i].bytes);
      }
    }
    peer.Expect(kBye).Close();
    const auto window = Run(peer);

    Lines expected = part.log;
    expected.push_back("Checking end.");
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(peer.Received().find(kBye), std::string::npos);
    EXPECT_EQ(case_folder.Entries(), std::vector<std::string>{});
  }
}

TEST_F(RateFloorCheckTest, ASlowServerAboveTheFloorIsWaitedFor) {
  // A list of 1,001 entries, then a payload of 20 KiB, each at some 10 KiB/s (ten times the
  // floor): about three windows in all.
  folder.Write("same", "");
  std::vector<std::pair<std::string, std::string>> entries(1000, {"same", "0"});
  entries.emplace_back("file", "x");
  const std::string list = test::ListBody(entries);
  const std::string payload(20 * 1024, 'q');
  ScriptPeer peer;
  test::GreetAndList(peer, "")
      .Trickle(list, 512, 50ms)
      .Expect(Request("file"))
      .Send("Catch\r\n" + Le32(static_cast<std::uint32_t>(payload.size())))
      .Trickle(payload, 512, 50ms)
      .Expect(kBye)
      .Close();
  const auto window = Run(peer);
  EXPECT_EQ(window.log, (Lines{"Receive file 20480 bytes.", "Done, for 0 seconds.",
                               "Update complete.", "Checking end."}));
  EXPECT_EQ(folder.Read("file"), payload);
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("file") + kBye);
}

}  // namespace
}  // namespace updater
