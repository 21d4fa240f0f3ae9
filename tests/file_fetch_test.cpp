// The file fetch against scripted and serving peers: the exact log lines, the bytes on the wire,
// and the files left in the game folder, whatever goes wrong.
#include "update/file_fetch.h"
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/checksum.h"
#include "common/payload_inflater.h"
#include "peer/update_server.h"
#include "tests/support/gate.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/recording_window.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/protocol.h"
#include "update/write_gate.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using peer::MakeServedFile;
using peer::ServedFile;
using peer::UpdateServer;
using test::Le32;
using test::RecordingWindow;
using test::ScriptPeer;
using test::TempFolder;
using Lines = std::vector<std::string>;

using test::kBye;
using test::kHello;
using test::kListRequest;
using test::Request;

std::string Packed(std::string_view content, int level = 6) {
  return MakeServedFile("", content, true, level).payload;
}

class FileFetchTest : public ::testing::Test {
 protected:
  FileFetchTest() {
    settings.language = UiLanguage::English;
    settings.game_folder = folder.Game();
    settings.timeouts = {5s, 5s};
    settings.tick_count = [] { return 0u; };
  }

  // Greets and lists the names (checksum "x", so every one is fetched).
  ScriptPeer& ListPeer(ScriptPeer& peer, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& name : names) entries.emplace_back(name, "x");
    return test::GreetAndList(peer, test::ListBody(entries));
  }

  RecordingWindow Run(std::uint16_t port) {
    RecordingWindow window("127.0.0.1", port);
    RunUpdateCheck(window, settings);
    return window;
  }

  RecordingWindow Run(ScriptPeer& peer) {
    peer.Start();
    return Run(peer.Port());
  }

  // Nothing but the expected entries in the game folder: no temporary file, nothing partial.
  void ExpectEntries(const std::vector<std::string>& expected) {
    EXPECT_EQ(folder.Entries(), expected);
  }

  TempFolder folder;
  CheckSettings settings;
};

TEST_F(FileFetchTest, PlainAndPackedFilesLandInNestedFolders) {
  const std::string big(100000, 'z');
  UpdateServer server({MakeServedFile("plain.txt", "hello", false),
                       MakeServedFile("maps\\town\\big.map", big, true),
                       MakeServedFile("sounds/ui/click.wav", "wav", false)});
  folder.Write("plain.txt", "old");
  const auto window = Run(server.Port());
  EXPECT_EQ(window.log,
            (Lines{"Receive plain.txt 5 bytes.", "Done, for 0 seconds.",
                   "Receive maps\\town\\big.map " + std::to_string(Packed(big).size()) + " bytes.",
                   "Done, for 0 seconds.", "Receive sounds/ui/click.wav 3 bytes.",
                   "Done, for 0 seconds.", "Update complete.", "Checking end."}));
  EXPECT_EQ(folder.Read("plain.txt"), "hello");
  EXPECT_EQ(folder.Read("maps/town/big.map"), big);
  EXPECT_EQ(folder.Read("sounds/ui/click.wav"), "wav");
  ExpectEntries({"maps", "maps/town", "maps/town/big.map", "plain.txt", "sounds", "sounds/ui",
                 "sounds/ui/click.wav"});

  // The next check finds everything up to date.
  const auto again = Run(server.Port());
  EXPECT_EQ(again.log, (Lines{"No update needed.", "Checking end."}));
}

TEST_F(FileFetchTest, EmptyPlainPayloadCreatesOrEmptiesTheFile) {
  folder.Write("full", "something");
  ScriptPeer peer;
  ListPeer(peer, {"full", "new"})
      .Expect(Request("full"))
      .Send("Catch\r\n" + Le32(0))
      .Expect(Request("new"))
      .Send("Catch\r\n" + Le32(0))
      .Expect(kBye)
      .Close();
  const auto window = Run(peer);
  EXPECT_EQ(window.log,
            (Lines{"Receive full 0 bytes.", "Done, for 0 seconds.", "Receive new 0 bytes.",
                   "Done, for 0 seconds.", "Update complete.", "Checking end."}));
  EXPECT_EQ(folder.Read("full"), "");
  EXPECT_EQ(folder.Read("new"), "");
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("full") + Request("new") + kBye);
}

struct BrokenReply {
  const char* what;
  std::string reply;  // after the first request
  Lines log;
};

TEST_F(FileFetchTest, BrokenRepliesEndTheFetchWithoutByeAndKeepTheOldFile) {
  std::string gzip;
  {
    // gzip's wrapper around "abc": not a zlib stream.
    gzip = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "KLJ\x06\x00" +
           std::string("\xC2\x41\x24\x35\x03\x00\x00\x00", 8);
  }
  std::string corrupt = Packed("some file content");
  corrupt[corrupt.size() - 1] ^= 1;
  const BrokenReply cases[] = {
      {"reply in other case", "catch\r\n" + Le32(1) + "a", {"Unknown message on files receiving."}},
      {"reply with a trailing blank", "Catch \r\n", {"Unknown message on files receiving."}},
      {"packed reply in capitals", "CATCHPACK\r\n", {"Unknown message on files receiving."}},
      {"closed before the reply", "", {"Unknown message on files receiving."}},
      {"closed after two size bytes",
       "Catch\r\n\x05\x00",
       {"Error on file size information receive."}},
      {"closed in mid-payload",
       "Catch\r\n" + Le32(5) + "ab",
       {"Receive file 5 bytes.", "Error on file data receive."}},
      {"negative size",
       "Catch\r\n\xFF\xFF\xFF\xFF" + std::string(8, 'x'),
       {"Receive file -1 bytes.", "Error on file data receive."}},
      {"packed payload of size 0",
       "Catchpack\r\n" + Le32(0),
       {"Receive file 0 bytes.", "Unable to unpack received file."}},
      {"corrupt packed payload",
       "Catchpack\r\n" + Le32(static_cast<std::uint32_t>(corrupt.size())) + corrupt,
       {"Receive file " + std::to_string(corrupt.size()) + " bytes.",
        "Unable to unpack received file."}},
      {"gzip payload",
       "Catchpack\r\n" + Le32(static_cast<std::uint32_t>(gzip.size())) + gzip,
       {"Receive file " + std::to_string(gzip.size()) + " bytes.",
        "Unable to unpack received file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder case_folder;
    case_folder.Write("file", "old content");
    settings.game_folder = case_folder.Game();
    ScriptPeer peer;
    ListPeer(peer, {"file", "second"}).Expect(Request("file")).Send(c.reply).Close();
    const auto window = Run(peer);
    Lines expected = c.log;
    expected.push_back("Checking end.");
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("file"));
    EXPECT_EQ(case_folder.Read("file"), "old content");
    EXPECT_EQ(case_folder.Entries(), (std::vector<std::string>{"file"}));
  }
}

TEST_F(FileFetchTest, FilesThatCannotBeStoredAreReportedAndSkipped) {
  std::filesystem::create_directories(folder.Path() / "taken" / "inside");
  TempFolder outside;
  outside.Write("victim.txt", "outside");
  std::error_code no_link;
  std::filesystem::create_directory_symlink(outside.Path(), folder.Path() / "out", no_link);
  folder.Write("locked.ini", "read-only");
  const auto locked = folder.Path() / "locked.ini";
  namespace fs = std::filesystem;
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ScriptPeer peer;
  std::vector<std::string> names = {
      "../escape",  "/abs",     "\\abs",           "C:drive",
      "taken",      "newdir\\", "out\\victim.txt", "out\\made\\new.txt",
      "locked.ini", "ok"};
  if (no_link) {
    // Wine makes no links through the system's calls: the names behind one are left out here
    // (the Windows end-to-end run makes the link from Linux instead).
    std::erase_if(names, [](const std::string& name) { return name.rfind("out\\", 0) == 0; });
  }
  ListPeer(peer, names);
  for (const auto& name : names) {
    peer.Expect(Request(name)).Send("Catch\r\n" + Le32(2) + "hi");
  }
  peer.Expect(kBye).Close();
  const auto window = Run(peer);
  Lines expected;
  for (const auto& name : names) {
    expected.push_back("Receive " + name + " 2 bytes.");
    expected.push_back(name == "ok" ? "Done, for 0 seconds." : "Unable to save file.");
  }
  expected.push_back("Update complete.");
  expected.push_back("Checking end.");
  EXPECT_EQ(window.log, expected);
  EXPECT_EQ(folder.Read("ok"), "hi");
  // The name ending in a separator gets its folder; the rejected names get nothing.
  if (no_link) {
    ExpectEntries({"locked.ini", "newdir", "ok", "taken", "taken/inside"});
  } else {
    ExpectEntries({"locked.ini", "newdir", "ok", "out", "taken", "taken/inside"});
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Path().parent_path() / "escape"));
  EXPECT_EQ(folder.Read("locked.ini"), "read-only");
  EXPECT_EQ(outside.Entries(), Lines{"victim.txt"});
  EXPECT_EQ(outside.Read("victim.txt"), "outside");
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);  // so it can be removed
}

TEST_F(FileFetchTest, UpdateCompletesEvenWhenEverySaveFails) {
  std::filesystem::create_directories(folder.Path() / "a" / "x");
  ScriptPeer peer;
  ListPeer(peer, {"a"}).Expect(Request("a")).Send("Catch\r\n" + Le32(1) + "1").Expect(kBye).Close();
  ::testing::internal::CaptureStderr();
  const auto window = Run(peer);
  const std::string error_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(window.log, (Lines{"Receive a 1 bytes.", "Unable to save file.", "Update complete.",
                               "Checking end."}));
  // Standard error says which name failed and why; the log keeps its one line.
  EXPECT_NE(error_text.find("Updater: \"a\" was not saved: "), std::string::npos) << error_text;
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("a") + kBye);
}

// A window closed while a file is saved takes the write gate and then ends the process: while
// the gate is held, the received file is not put in place, so the process ends with the old file
// whole; once the gate is free, the new one lands whole.
TEST_F(FileFetchTest, TheFileIsPutInPlaceOnlyUnderTheWriteGate) {
  folder.Write("f", "old");
  ScriptPeer peer;
  ListPeer(peer, {"f"})
      .Expect(Request("f"))
      .Send("Catch\r\n" + Le32(3) + "new")
      .Expect(kBye)
      .Close();
  peer.Start();
  const std::size_t before_bye = kHello.size() + kListRequest.size() + Request("f").size();
  RecordingWindow window("127.0.0.1", peer.Port());
  std::unique_lock closing_window(FileWriteGate());
  std::thread check([&] { RunUpdateCheck(window, settings); });
  ASSERT_TRUE(peer.WaitForReceived(before_bye, 20s));
  // The whole payload is sent; had the save not waited for the gate, it would be in place and
  // "Bye" sent well within this bound.
  EXPECT_FALSE(peer.WaitForReceived(before_bye + kBye.size(), 1s));
  EXPECT_EQ(folder.Read("f"), "old");
  closing_window.unlock();
  check.join();
  EXPECT_EQ(folder.Read("f"), "new");
  EXPECT_EQ(window.log, (Lines{"Receive f 3 bytes.", "Done, for 0 seconds.", "Update complete.",
                               "Checking end."}));
  ExpectEntries({"f"});
}

TEST_F(FileFetchTest, ElapsedSecondsUseTheWrappingTickCounter) {
  struct Case {
    std::uint32_t start, end;
    const char* line;
  };
  const Case cases[] = {
      {5000, 5999, "Done, for 0 seconds."},
      {5000, 6000, "Done, for 1 seconds."},
      {0xFFFFFF00u, 0x000002E8u, "Done, for 1 seconds."},  // 1000 ms across the wrap
      {0xFFFFFFFFu, 0x0001869Fu, "Done, for 100 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A clock that starts at `start` and moves on by the case's span at each reading (wrapping
    // as the system's counter does), whatever else reads it.
    auto now = std::make_shared<std::uint32_t>(c.start);
    settings.tick_count = [now, step = c.end - c.start] {
      const std::uint32_t value = *now;
      *now += step;
      return value;
    };
    ScriptPeer peer;
    ListPeer(peer, {"f"})
        .Expect(Request("f"))
        .Send("Catch\r\n" + Le32(1) + "1")
        .Expect(kBye)
        .Close();
    const auto window = Run(peer);
    ASSERT_EQ(window.log.size(), 4u);
    EXPECT_EQ(window.log[1], c.line);
  }
}

// Payloads of many receive pieces, plain and packed (a packed one with bytes after its stream),
// arrive whole, and a file that grows far beyond its packed size too.
TEST_F(FileFetchTest, LargePayloadsArriveWholeInEveryForm) {
  std::mt19937 random(5);
  std::string mixed(3'500'000, '\0');
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = static_cast<char>(i % 4000 < 2000 ? random() : 'a' + i % 3);
  }
  const std::string zeros(20'000'000, '\0');
  ServedFile with_tail = MakeServedFile("tail.bin", mixed, true, 1);
  with_tail.payload += "bytes after the stream";
  UpdateServer server({MakeServedFile("plain.bin", mixed, false),
                       MakeServedFile("packed.bin", mixed, true, 9), with_tail,
                       MakeServedFile("zeros.bin", zeros, true, 9)});
  folder.Write("plain.bin", "old");
  const auto window = Run(server.Port());
  EXPECT_EQ(window.log.size(), 10u);
  EXPECT_EQ(window.log[8], "Update complete.");
  for (const char* name : {"plain.bin", "packed.bin", "tail.bin"}) {
    EXPECT_TRUE(folder.Read(name) == mixed) << name;
  }
  EXPECT_TRUE(folder.Read("zeros.bin") == zeros);
  ExpectEntries({"packed.bin", "plain.bin", "tail.bin", "zeros.bin"});
}

// Payloads of many pieces that go wrong on the receiving side while the unpacking and the writing
// still have pieces in hand (a connection cut, a server that stops sending until the check gives
// up on it), or on the unpacking side while the receiving goes on (a stream broken in its first
// piece): the fetch ends with the line of today, no further request, the old file whole and no
// temporary file left, and the check returns (every thread ended).
TEST_F(FileFetchTest, AFailureOnEitherSideOfTheHandOffEndsBothCleanly) {
  std::mt19937 random(11);
  std::string content(6'000'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i % 5000 < 4000 ? random() : 'a' + i % 7);
  }
  const std::string packed = Packed(content, 1);
  // Half of it fills the pieces of both the unpacking and the writing.
  ASSERT_GT(packed.size() / 2, 2 * kPiecesInFlight * kPieceSize);
  std::string broken_early = packed;
  broken_early[40] ^= 0x55;
  auto size_of = [](const std::string& payload) {
    return Le32(static_cast<std::uint32_t>(payload.size()));
  };
  struct Case {
    const char* what;
    std::string reply;       // before the hold
    bool hold;               // sends nothing more until the check gave up
    std::string after_hold;  // then sends this and closes
    std::string last_line;
    std::size_t payload_size;
  };
  const Case cases[] = {
      {"plain, cut", "Catch\r\n" + size_of(content) + content.substr(0, content.size() / 2), false,
       "", "Error on file data receive.", content.size()},
      {"packed, cut", "Catchpack\r\n" + size_of(packed) + packed.substr(0, packed.size() / 2),
       false, "", "Error on file data receive.", packed.size()},
      {"plain, given up", "Catch\r\n" + size_of(content) + content.substr(0, content.size() / 2),
       true, content.substr(content.size() / 2), "Error on file data receive.", content.size()},
      {"packed, given up", "Catchpack\r\n" + size_of(packed) + packed.substr(0, packed.size() / 2),
       true, packed.substr(packed.size() / 2), "Error on file data receive.", packed.size()},
      {"packed, broken in the first piece", "Catchpack\r\n" + size_of(broken_early) + broken_early,
       false, "", "Unable to unpack received file.", broken_early.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder case_folder;
    case_folder.Write("big.bin", "old content");
    settings.game_folder = case_folder.Game();
    // A short limit on a silent server: the check gives up on it mid-payload.
    settings.timeouts.idle_read = c.hold ? 300ms : 5s;
    test::Gate given_up;
    ScriptPeer peer;
    ListPeer(peer, {"big.bin", "next"}).Expect(Request("big.bin")).Send(c.reply);
    if (c.hold) peer.Run([&given_up] { given_up.Wait(); }).Send(c.after_hold);
    peer.Close();
    const auto window = Run(peer);
    given_up.Open();
    EXPECT_EQ(window.log, (Lines{"Receive big.bin " + std::to_string(c.payload_size) + " bytes.",
                                 c.last_line, "Checking end."}));
    EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("big.bin"));
    EXPECT_EQ(case_folder.Read("big.bin"), "old content");
    EXPECT_EQ(case_folder.Entries(), (std::vector<std::string>{"big.bin"}));
  }
}

// Deflate blocks of zeros, each flushed so that it stands alone, repeated into a stream that
// unpacks to `mebibytes` MiB: a small payload that asks for far more than the unpacking allows.
std::string ZerosStream(std::size_t mebibytes) {
  const std::vector<Bytef> zeros(1 << 20, 0);
  z_stream zlib{};
  EXPECT_EQ(deflateInit(&zlib, 9), Z_OK);
  auto deflate_part = [&zlib](const std::vector<Bytef>& input, int flush) {
    std::string out(1 << 16, '\0');
    zlib.next_in = const_cast<Bytef*>(input.data());
    zlib.avail_in = static_cast<uInt>(input.size());
    zlib.next_out = reinterpret_cast<Bytef*>(out.data());
    zlib.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&zlib, flush), Z_STREAM_ERROR);
    EXPECT_EQ(zlib.avail_in, 0u);
    out.resize(out.size() - zlib.avail_out);
    return out;
  };
  std::string stream = deflate_part(zeros, Z_FULL_FLUSH);  // the header and the first MiB
  const std::string block = deflate_part(zeros, Z_FULL_FLUSH);
  deflateEnd(&zlib);
  for (std::size_t i = 1; i < mebibytes; ++i) stream += block;
  // The last, empty block (fixed codes) and the Adler-32 of that many zeros.
  const std::uint64_t length = std::uint64_t{mebibytes} << 20;
  const std::uint32_t adler = static_cast<std::uint32_t>(length % 65521) << 16 | 1;
  stream += std::string("\x03\x00", 2);
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));
  return stream;
}

// The unpacking's limit (the largest output UnpackStream would try for the payload's size)
// holds on the unpacking thread too: a payload past it is read to its end and then refused, and
// the fetch ends. The save is refused from the start, so that nothing of the output is written.
TEST_F(FileFetchTest, TheUnpackingLimitHoldsAcrossTheHandOff) {
  const std::string small = ZerosStream(2);
  ASSERT_EQ(small.size() < (1 << 16), true);
  {
    // The stream itself is sound: within its limit it unpacks.
    std::filesystem::create_directories(folder.Path() / "taken");
    ScriptPeer peer;
    ListPeer(peer, {"zeros"})
        .Expect(Request("zeros"))
        .Send("Catchpack\r\n" + Le32(static_cast<std::uint32_t>(small.size())) + small)
        .Expect(kBye)
        .Close();
    const auto window = Run(peer);
    EXPECT_EQ(window.log.at(1), "Done, for 0 seconds.");
    EXPECT_TRUE(folder.Read("zeros") == std::string(2 << 20, '\0'));
  }
  // 4 GiB of zeros in some 4 MiB: past the limit (some 2 GiB) for that size.
  const std::string bomb = ZerosStream(4096);
  ASSERT_LT(PayloadInflater::UnpackedLimit(bomb.size()), std::uint64_t{4096} << 20);
  ScriptPeer peer;
  ListPeer(peer, {"taken", "next"})
      .Expect(Request("taken"))
      .Send("Catchpack\r\n" + Le32(static_cast<std::uint32_t>(bomb.size())) + bomb)
      .Close();
  const auto window = Run(peer);
  EXPECT_EQ(window.log, (Lines{"Receive taken " + std::to_string(bomb.size()) + " bytes.",
                               "Unable to unpack received file.", "Checking end."}));
  EXPECT_EQ(peer.Received(), kHello + kListRequest + Request("taken"));
  ExpectEntries({"taken", "zeros"});
}

// A save refused before its payload arrives: a bad packed stream still says so first (the
// payload is unpacked before anything is stored), a good one is reported as not saved.
TEST_F(FileFetchTest, AnUnpackFailureComesBeforeASaveFailure) {
  std::filesystem::create_directories(folder.Path() / "taken" / "inside");
  std::string corrupt = Packed(std::string(5000, 'c'));
  corrupt[corrupt.size() - 2] ^= 1;
  const std::string good = Packed("good");
  ScriptPeer peer;
  ListPeer(peer, {"taken", "taken"})
      .Expect(Request("taken"))
      .Send("Catchpack\r\n" + Le32(static_cast<std::uint32_t>(good.size())) + good)
      .Expect(Request("taken"))
      .Send("Catchpack\r\n" + Le32(static_cast<std::uint32_t>(corrupt.size())) + corrupt)
      .Close();
  const auto window = Run(peer);
  EXPECT_EQ(window.log, (Lines{"Receive taken " + std::to_string(good.size()) + " bytes.",
                               "Unable to save file.",
                               "Receive taken " + std::to_string(corrupt.size()) + " bytes.",
                               "Unable to unpack received file.", "Checking end."}));
  ExpectEntries({"taken", "taken/inside"});
}

#ifndef _WIN32
// A disk that refuses the file in mid-payload: the rest of the payload is still read (and a
// packed one still unpacked), so the dialogue goes on with the next name.
TEST_F(FileFetchTest, AWriteRefusedInMidPayloadReadsOnAndGoesOn) {
  const std::string large(3'000'000, 'L');
  std::string corrupt = Packed(large, 9);
  corrupt[corrupt.size() - 1] ^= 1;
  struct Case {
    const char* what;
    ServedFile big;
    Lines big_lines;
  };
  ServedFile bad_stream = MakeServedFile("big.pak", large, true, 9);
  bad_stream.payload = corrupt;
  const Case cases[] = {
      {"plain", MakeServedFile("big.pak", large, false), {"Unable to save file."}},
      {"packed", MakeServedFile("big.pak", large, true, 9), {"Unable to save file."}},
      {"packed, bad stream", bad_stream, {"Unable to unpack received file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder case_folder;
    case_folder.Write("big.pak", "old content");
    settings.game_folder = case_folder.Game();
    UpdateServer server({c.big, MakeServedFile("next.txt", "next", false)});
    // A file-size limit refuses the write midway, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto window = Run(server.Port());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    Lines expected = {"Receive big.pak " + std::to_string(c.big.payload.size()) + " bytes."};
    expected.insert(expected.end(), c.big_lines.begin(), c.big_lines.end());
    const bool goes_on = c.big_lines.front() == "Unable to save file.";
    if (goes_on) {
      expected.insert(expected.end(),
                      {"Receive next.txt 4 bytes.", "Done, for 0 seconds.", "Update complete."});
    }
    expected.push_back("Checking end.");
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(case_folder.Read("big.pak"), "old content");
    const Lines entries = goes_on ? Lines{"big.pak", "next.txt"} : Lines{"big.pak"};
    EXPECT_EQ(case_folder.Entries(), entries);
  }
}
#endif

#ifndef _WIN32
// The sweep of temporary files left by killed runs takes only its own form, and never a file the
// server lists: such a file is written by one check and found up to date by the next. (Windows
// names its temporary files otherwise: game_folder_win_test.cpp.)
TEST_F(FileFetchTest, TheSweepLeavesListedNamesAndPlayersFiles) {
  folder.Write(".updater-notes.tmp", "a player's notes");
  folder.Write(".updater-fedcba9876543210.tmp", "left by a killed run");
  UpdateServer server({MakeServedFile(".updater-0123456789abcdef.tmp", "the game's own", false),
                       MakeServedFile("new.txt", "new", false)});
  const auto window = Run(server.Port());
  EXPECT_EQ(window.log.back(), "Checking end.");
  ExpectEntries({".updater-0123456789abcdef.tmp", ".updater-notes.tmp", "new.txt"});
  folder.Write("new.txt", "changed");
  settings.game_folder = folder.Game();  // a new run, which sweeps the folder again
  const auto again = Run(server.Port());
  EXPECT_EQ(again.log, (Lines{"Receive new.txt 3 bytes.", "Done, for 0 seconds.",
                              "Update complete.", "Checking end."}));
  ExpectEntries({".updater-0123456789abcdef.tmp", ".updater-notes.tmp", "new.txt"});
  EXPECT_EQ(folder.Read(".updater-0123456789abcdef.tmp"), "the game's own");
}
#endif

// Packed payloads made by writers other than this project's own zlib calls.
TEST_F(FileFetchTest, UnpacksStreamsOfIndependentZlibWriters) {
#ifdef _WIN32
  GTEST_SKIP() << "the other zlib writers (pigz, python3) are programs of the build machine; a "
                  "Windows program under Wine cannot start them";
#endif
  if (std::system("command -v pigz >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "pigz is not installed (scripts/install-deps.sh installs it)";
  }
  std::mt19937 random(3);
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i % 3000 < 1500 ? random() % 256 : 'a' + i % 5);
  }
  folder.Write("source.bin", content);
  const std::string source = (folder.Path() / "source.bin").string();
  const std::pair<const char*, std::string> writers[] = {
      {"pigz -z", "pigz -z -c -9 < '" + source + "'"},
      {"pigz -z -1", "pigz -z -c -1 < '" + source + "'"},
      {"python zlib",
       "python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.compress("
       "open(sys.argv[1], 'rb').read(), 9))\" '" +
           source + "'"},
  };
  for (const auto& [writer, command] : writers) {
    SCOPED_TRACE(writer);
    std::string packed;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
      packed.append(block, n);
    ASSERT_EQ(::pclose(pipe), 0) << "is " << writer << " installed?";
    ASSERT_EQ(static_cast<unsigned char>(packed[0]), 0x78);

    ServedFile file = MakeServedFile("copy.bin", content, false);
    file.packed = true;
    file.payload = packed;
    UpdateServer server({file});
    const auto window = Run(server.Port());
    EXPECT_EQ(window.log.back(), "Checking end.");
    EXPECT_EQ(folder.Read("copy.bin"), content);
    std::filesystem::remove(folder.Path() / "copy.bin");
  }
}

// The reference dialogue of two files, cut by the server after every byte it sends: each cut
// shows its own log lines, never a "Bye", and never a partial, temporary or damaged file.
TEST_F(FileFetchTest, DialogueCutAfterEveryByte) {
  const std::string old_content = "old version";
  const std::string new_content = "new version!";
  const std::string packed_content(300, 'p');
  const std::vector<ServedFile> files = {MakeServedFile("data\\a.txt", new_content, false),
                                         MakeServedFile("data\\b.bin", packed_content, true)};
  // Where each line of the server's output starts and how long its text is; the size fields and
  // payloads follow the reply lines.
  struct Line {
    std::size_t start, length;
  };
  const std::size_t line_end = protocol::kLineEnd.size();
  const Line greeting{0, protocol::kGreetings.size()};
  const Line header{greeting.start + greeting.length + line_end, protocol::kListHeader.size()};
  const std::size_t count_end = header.start + header.length + line_end + 4;
  std::vector<Line> names, checksums, replies;
  std::vector<std::size_t> size_end, payload_end;
  std::size_t at = count_end;
  for (const auto& file : files) {
    names.push_back({at, file.name.size()});
    at += file.name.size() + line_end;
    checksums.push_back({at, file.checksum_text.size()});
    at += file.checksum_text.size() + line_end;
  }
  for (const auto& file : files) {
    const std::string_view reply = file.packed ? protocol::kPackedFile : protocol::kPlainFile;
    replies.push_back({at, reply.size()});
    at += reply.size() + line_end;
    size_end.push_back(at + 4);
    payload_end.push_back(size_end.back() + file.payload.size());
    at = payload_end.back();
  }
  const std::size_t total = at;
  ASSERT_EQ(total, UpdateServer(files).FullDialogueSize());

  // A line cut by the close is read as the bytes that came before the close.
  auto line_read = [](std::size_t cut, Line line, std::string_view text) {
    const std::string sent = protocol::Line(text);
    if (cut >= line.start + sent.size()) return std::string(text);
    return sent.substr(0, cut > line.start ? cut - line.start : 0);
  };
  auto received_whole = [&](std::size_t cut, Line line, std::string_view text) {
    return line_read(cut, line, text) == text;
  };
  auto received_some = [](std::size_t cut, Line line) { return cut > line.start; };

  auto expected_for = [&](std::size_t cut) -> Lines {
    if (!received_whole(cut, greeting, protocol::kGreetings)) return {"Server responce fail."};
    if (!received_whole(cut, header, protocol::kListHeader))
      return {"Server not give list of hashes."};
    if (cut < count_end) return {"Error on files count information receive."};
    for (std::size_t e = 0; e < files.size(); ++e) {
      if (!received_some(cut, names[e]) || !received_some(cut, checksums[e])) {
        return {"Error on file information receive."};
      }
    }
    Lines lines;
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string reply = line_read(
          cut, replies[f], files[f].packed ? protocol::kPackedFile : protocol::kPlainFile);
      if (reply != protocol::kPlainFile && reply != protocol::kPackedFile) {
        lines.push_back("Unknown message on files receiving.");
        return lines;
      }
      if (cut < size_end[f]) {
        lines.push_back("Error on file size information receive.");
        return lines;
      }
      lines.push_back("Receive " + files[f].name + " " + std::to_string(files[f].payload.size()) +
                      " bytes.");
      if (cut < payload_end[f]) {
        lines.push_back("Error on file data receive.");
        return lines;
      }
      lines.push_back("Done, for 0 seconds.");
    }
    lines.push_back("Update complete.");
    return lines;
  };

  for (std::size_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes");
    TempFolder case_folder;
    case_folder.Write("data/a.txt", old_content);
    settings.game_folder = case_folder.Game();
    peer::ServerOptions options;
    if (cut < total) options.close_after_bytes = cut;
    UpdateServer server(files, options);
    const auto window = Run(server.Port());
    Lines expected = expected_for(cut);
    expected.push_back("Checking end.");
    ASSERT_EQ(window.log, expected);
    const bool a_written = cut >= payload_end[0];
    const bool b_written = cut >= payload_end[1];
    EXPECT_EQ(case_folder.Read("data/a.txt"), a_written ? new_content : old_content);
    std::vector<std::string> entries = {"data", "data/a.txt"};
    if (b_written) entries.push_back("data/b.bin");
    ASSERT_EQ(case_folder.Entries(), entries);
    if (b_written) {
      EXPECT_EQ(case_folder.Read("data/b.bin"), packed_content);
    }
  }
}

}  // namespace
}  // namespace updater
