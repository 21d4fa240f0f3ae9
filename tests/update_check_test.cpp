// The update check against a scripted peer over real loopback sockets: the exact log lines, and
// the exact bytes the client sent.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/checksum.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using test::Le32;
using test::RecordingWindow;
using test::ScriptPeer;
using test::TempFolder;
using Lines = std::vector<std::string>;

using test::kBye;
using test::kHello;
using test::kListRequest;
using test::Request;

std::string ChecksumOf(std::string_view content) {
  return ChecksumText(FileChecksum(std::as_bytes(std::span(content.data(), content.size()))));
}

std::string Entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes;
  for (const auto& [name, checksum] : entries) bytes += name + "\r\n" + checksum + "\r\n";
  return bytes;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    settings.language = UiLanguage::English;
    settings.game_folder = folder.Game();
    settings.timeouts = {5s, 5s};
  }

  // Greets, sends the list header, the count and the entries; then the script goes on.
  ScriptPeer& ListPeer(const std::vector<std::pair<std::string, std::string>>& entries = {}) {
    return test::GreetAndList(peer, test::ListBody(entries));
  }

  RecordingWindow Run(std::string host = "127.0.0.1") {
    RecordingWindow window(std::move(host), peer.Port());
    peer.Start();
    RunUpdateCheck(window, settings);
    return window;
  }

  TempFolder folder;
  CheckSettings settings;
  ScriptPeer peer;
};

void ExpectEndedCleanly(const RecordingWindow& window) {
  EXPECT_TRUE(window.button_enabled);
  EXPECT_EQ(window.caption, "Check");
  ASSERT_FALSE(window.log.empty());
  EXPECT_EQ(window.log.back(), "Checking end.");
  EXPECT_EQ(window.log_size_when_button_given_back + 1, window.log.size());
}

TEST_F(UpdateCheckTest, EmptyListSaysNoUpdateNeededAndBye) {
  ListPeer().Expect(kBye).Close();
  const auto window = Run();
  EXPECT_EQ(window.log, (Lines{"No update needed.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello + kListRequest + kBye);
  ExpectEndedCleanly(window);
  EXPECT_FALSE(window.process_ended);
}

TEST_F(UpdateCheckTest, MatchingFilesNeedNoUpdate) {
  folder.Write("a.bin", "abc");
  folder.Write("data/b.txt", "");
  folder.Write("data/c.txt", std::string(1, '\0'));
  ListPeer({{"a.bin", "891568578"}, {"data\\b.txt", "0"}, {"data/c.txt", "3523407757"}})
      .Expect(kBye)
      .Close();
  const auto window = Run();
  EXPECT_EQ(window.log, (Lines{"No update needed.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello + kListRequest + kBye);
}

TEST_F(UpdateCheckTest, AHostNameIsLookedUp) {
  ListPeer().Expect(kBye).Close();
  const auto window = Run("localhost");
  EXPECT_EQ(window.log, (Lines{"No update needed.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello + kListRequest + kBye);
}

// Each entry that must be fetched shows as a request on the wire; the peer then closes, which
// ends the fetch, so the requests sent are exactly the fetch list's first name.
struct ComparisonCase {
  const char* what;
  std::string name;
  std::string checksum;
  bool fetched;
};

TEST_F(UpdateCheckTest, ComparisonRules) {
  folder.Write("empty", "");
  folder.Write("abc", "abc");
  folder.Write("x", "x");
  std::filesystem::create_directory(folder.Path() / "folder");
#ifndef _WIN32
  // Real files of the rejected names, so that a name let through would not be fetched.
  folder.Write("C:x", "x");
  folder.Write("\\x", "x");
#endif
  const ComparisonCase cases[] = {
      {"empty file, checksum 0", "empty", "0", false},
      {"empty file, checksum 00", "empty", "00", true},
      {"leading blank", "abc", " 891568578", true},
      {"plus sign", "abc", "+891568578", true},
      {"other number", "abc", "891568579", true},
      {"missing file", "missing", "0", true},
      {"folder of that name", "folder", "0", true},
      {"two dots", "folder/../x", ChecksumOf("x"), true},
      {"leading slash", "/x", ChecksumOf("x"), true},
      {"leading backslash", "\\x", ChecksumOf("x"), true},
      {"drive letter", "C:x", ChecksumOf("x"), true},
      {"NUL byte", std::string("x\0y", 3), ChecksumOf("x"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptPeer case_peer;
    test::GreetAndList(case_peer, test::ListBody({{c.name, c.checksum}}));
    const std::string tail = c.fetched ? Request(c.name) : kBye;
    case_peer.Expect(tail).Close();
    RecordingWindow window("127.0.0.1", case_peer.Port());
    case_peer.Start();
    RunUpdateCheck(window, settings);
    EXPECT_EQ(case_peer.Received(), kHello + kListRequest + tail);
    EXPECT_EQ(window.log.front(),
              c.fetched ? "Unknown message on files receiving." : "No update needed.");
  }
}

TEST_F(UpdateCheckTest, NamesAreSentBackByteForByteAndRepeatsAreKept) {
  const std::string odd =
      "d\xE0nn\xFF\\sub/\xD0\x96.dat";  // Windows-1251, UTF-8 and both separators
  ListPeer({{odd, "1"}, {"twice", "1"}, {"twice", "2"}})
      .Expect(Request(odd))
      .Send("Catch\r\n" + Le32(0))
      .Expect(Request("twice"))
      .Send("Catch\r\n" + Le32(1) + "a")
      .Expect(Request("twice"))
      .Send("Catch\r\n" + Le32(1) + "b")
      .Expect(kBye)
      .Close();
  const auto window = Run();
  EXPECT_EQ(peer.Received(),
            kHello + kListRequest + Request(odd) + Request("twice") + Request("twice") + kBye);
  EXPECT_EQ(folder.Read("twice"), "b");
  EXPECT_EQ(window.log.back(), "Checking end.");
}

struct FailureCase {
  const char* what;
  std::string reply;    // what the peer sends after the client's list request
  bool list_requested;  // whether the client gets as far as the list request
  std::string log_line;
};

TEST_F(UpdateCheckTest, EveryBrokenReplyEndsTheCheckWithoutBye) {
  const std::string header = "Take hashes list\r\n";
  const FailureCase cases[] = {
      {"greeting in other case", "greetings\r\n", false, "Server responce fail."},
      {"greeting with a trailing blank", "Greetings \r\n", false, "Server responce fail."},
      {"greeting ended by a lone LF", "Greetings\nTake\r\n", false, "Server responce fail."},
      {"closed before the greeting", "", false, "Server responce fail."},
      {"list header in other case", "Greetings\r\ntake hashes list\r\n", true,
       "Server not give list of hashes."},
      {"closed after the greeting", "Greetings\r\n", true, "Server not give list of hashes."},
      {"two bytes of the count", "Greetings\r\n" + header + "\x02", true,
       "Error on files count information receive."},
      {"empty name at the third entry",
       "Greetings\r\n" + header + Le32(3) + Entries({{"m1", "1"}, {"m2", "2"}, {"", "3"}}), true,
       "Error on file information receive."},
      {"empty checksum line", "Greetings\r\n" + header + Le32(1) + "name\r\n\r\n", true,
       "Error on file information receive."},
      {"closed in the middle of the list", "Greetings\r\n" + header + Le32(2) + "m1\r\n1\r\n", true,
       "Error on file information receive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptPeer case_peer;
    case_peer.Expect(kHello);
    const std::size_t greeting_end = c.reply.find("\r\n");
    if (c.list_requested) {
      case_peer.Send(c.reply.substr(0, greeting_end + 2)).Expect(kListRequest);
      case_peer.Send(c.reply.substr(greeting_end + 2));
    } else {
      case_peer.Send(c.reply);
    }
    case_peer.Close();
    RecordingWindow window("127.0.0.1", case_peer.Port());
    case_peer.Start();
    RunUpdateCheck(window, settings);
    EXPECT_EQ(case_peer.Received(), c.list_requested ? kHello + kListRequest : kHello);
    EXPECT_EQ(window.log, (Lines{c.log_line, "Checking end."}));
    ExpectEndedCleanly(window);
  }
}

TEST_F(UpdateCheckTest, ASendAfterTheServerClosedItsSideStillGoesOut) {
  // The last checksum line ends with the server's close instead of CR LF: the client has seen the
  // close, takes the entry as it stands, and still sends its request, which the half-closed
  // server can read.
  peer.Expect(kHello)
      .Send("Greetings\r\n")
      .Expect(kListRequest)
      .Send("Take hashes list\r\n" + Le32(1) + "a\r\n123")
      .Close();
  const auto window = Run();
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("a"));
  EXPECT_EQ(window.log, (Lines{"Unknown message on files receiving.", "Checking end."}));
}

TEST_F(UpdateCheckTest, ALineThatTricklesFailsAtTheLineLimit) {
  // Each byte comes well within the idle limit, but the whole greeting takes longer than the
  // line limit: it counts as no greeting, although it would be a good one.
  settings.timeouts = {5s, 5s, 300ms};
  peer.Expect(kHello).Trickle("Greetings\r\n", 1, 100ms).Close();
  const auto window = Run();
  EXPECT_EQ(window.log, (Lines{"Server responce fail.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello);
}

TEST_F(UpdateCheckTest, CountIsLittleEndian) {
  // 02 00 00 00 is two entries; read the other way round it would be 33554432 and the peer's close
  // after two entries would be an entry error.
  folder.Write("a", "abc");
  ListPeer({{"a", "891568578"}, {"a", "891568578"}}).Expect(kBye).Close();
  const auto window = Run();
  EXPECT_EQ(window.log.front(), "No update needed.");
}

TEST_F(UpdateCheckTest, AttendedCheckWaitsForTheServerToCloseAfterBye) {
  ListPeer().Expect(kBye).Stall(600ms).Close();
  const auto window = Run();
  EXPECT_GE(peer.ClientCloseDelay(), 550ms);  // the client closed only after the peer did
  EXPECT_EQ(window.log, (Lines{"No update needed.", "Checking end."}));
}

TEST_F(UpdateCheckTest, UnattendedCheckClosesRightAfterByeAndEndsTheProcess) {
  settings.unattended = true;
  settings.default_host = "127.0.0.1";
  ListPeer().Expect(kBye).Stall(3s).Close();
  peer.Start();
  // The unattended check always uses port 4040, so it cannot reach this peer: the wait after Bye
  // is shown with a window that keeps the peer's port instead.
  struct KeepPort : RecordingWindow {
    using RecordingWindow::RecordingWindow;
    void SetServer(std::string_view new_host, long) override {
      host = new_host;
      server_set = true;
    }
  } keep_port("elsewhere", peer.Port());
  RunUpdateCheck(keep_port, settings);
  EXPECT_TRUE(keep_port.server_set);
  EXPECT_EQ(keep_port.host, "127.0.0.1");
  EXPECT_EQ(peer.Received(), kHello + kListRequest + kBye);
  EXPECT_LT(peer.ClientCloseDelay(), 2s);  // closed without waiting for the peer
  EXPECT_TRUE(keep_port.process_ended);
  EXPECT_EQ(keep_port.log, (Lines{"No update needed.", "Checking end."}));
}

TEST_F(UpdateCheckTest, UnattendedCheckUsesTheDefaultServerAndEndsTheProcessOnFailure) {
  settings.unattended = true;
  settings.default_host = "";  // no usable address: the connection fails at once
  RecordingWindow window("typed-host", 1234);
  RunUpdateCheck(window, settings);
  EXPECT_EQ(window.host, "");
  EXPECT_EQ(window.port, 4040);
  EXPECT_EQ(window.log, (Lines{"Can't connect to update server.", "Checking end."}));
  EXPECT_TRUE(window.process_ended);
  ExpectEndedCleanly(window);
}

// The window of an unattended check that keeps its own port, so that the check reaches the test's
// peer instead of port 4040.
struct KeepPortWindow : RecordingWindow {
  using RecordingWindow::RecordingWindow;
  void SetServer(std::string_view new_host, long) override {
    host = new_host;
    server_set = true;
  }
};

struct OutcomeCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> list;  // empty: no list at all
  std::string after_list;  // what the peer sends once the client has asked for the files
  CheckOutcome outcome;
};

TEST_F(UpdateCheckTest, AnUnattendedCheckTellsHowItEndedWhenItEndsTheProcess) {
  settings.unattended = true;
  settings.default_host = "127.0.0.1";
  const std::string catch_x = "Catch\r\n" + Le32(1) + "x";
  const OutcomeCase cases[] = {
      {"no update needed", {{"same.txt", ChecksumOf("same")}}, "", CheckOutcome::UpToDate},
      {"every file saved", {{"new.txt", "1"}}, catch_x, CheckOutcome::UpToDate},
      {"a file not saved", {{"folder/../x", "1"}}, catch_x, CheckOutcome::FilesNotSaved},
      {"one saved, one not",
       {{"new.txt", "1"}, {"/x", "1"}},
       catch_x + catch_x,
       CheckOutcome::FilesNotSaved},
      {"a file not saved, then a broken reply",
       {{"/x", "1"}, {"new.txt", "1"}},
       catch_x + "Cat\r\n",
       CheckOutcome::Failed},
      {"a broken reply to a request", {{"new.txt", "1"}}, "Catchx\r\n", CheckOutcome::Failed},
      {"no greeting", {}, "", CheckOutcome::Failed},
  };
  folder.Write("same.txt", "same");
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder.Path() / "new.txt");
    ScriptPeer case_peer;
    if (c.list.empty()) {
      case_peer.Expect(kHello).Send("Greetings \r\n");
    } else {
      test::GreetAndList(case_peer, test::ListBody(c.list)).Send(c.after_list);
    }
    case_peer.Close();
    KeepPortWindow window("elsewhere", case_peer.Port());
    case_peer.Start();
    RunUpdateCheck(window, settings);
    EXPECT_TRUE(window.process_ended);
    EXPECT_EQ(window.ended_with, c.outcome);
  }
  // Nobody listens.
  settings.default_host = "";
  RecordingWindow refused("elsewhere", 4040);
  RunUpdateCheck(refused, settings);
  EXPECT_EQ(refused.ended_with, CheckOutcome::Failed);
}

TEST_F(UpdateCheckTest, ServerThatStopsSendingTimesOutAsAFailedRead) {
  settings.timeouts.idle_read = 300ms;
  peer.Expect(kHello).Send("Greetings\r\n").Expect(kListRequest).Send("Take hashes list\r\n\x01");
  const auto window = Run();
  EXPECT_EQ(window.log, (Lines{"Error on files count information receive.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello + kListRequest);
}

TEST(UpdateCheckConnect, UnreachableServersGiveCantConnect) {
  // A port that was just free: nothing listens there.
  long closed_port;
  {
    ScriptPeer unused;
    closed_port = unused.Port();
  }
  CheckSettings settings;
  settings.language = UiLanguage::English;
  settings.timeouts = {2s, 2s};
  const std::pair<std::string, long> servers[] = {
      {"127.0.0.1", closed_port},     {"127.0.0.1", 0},     {"", 4040},
      {"no-such-host.invalid", 4040}, {"127.0.0.1", 70000}, {"127.0.0.1", -1},
  };
  for (const auto& [host, port] : servers) {
    SCOPED_TRACE(host + ":" + std::to_string(port));
    RecordingWindow window(host, port);
    RunUpdateCheck(window, settings);
    EXPECT_EQ(window.log, (Lines{"Can't connect to update server.", "Checking end."}));
    ExpectEndedCleanly(window);
    EXPECT_FALSE(window.process_ended);
  }
}

TEST_F(UpdateCheckTest, RussianLogLines) {
  settings.language = UiLanguage::Russian;
  ListPeer().Expect(kBye).Close();
  const auto window = Run();
  EXPECT_EQ(window.log, (Lines{"Обновление не требуется.", "Проверка закончена."}));
  EXPECT_EQ(window.caption, "Проверить");
}

}  // namespace
}  // namespace updater
