// update-server against the updater's own check over loopback: installs byte for byte, one release
// per connection while a new one is published, rejections that end one connection only, the
// limits, and a graceful stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "platform/socket.h"
#include "project_version.h"
#include "server/store/prune.h"
#include "server/store/store.h"
#include "tests/server/proxy_fixture.h"
#include "tests/server/server_fixture.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

using test::AskMetrics;
using test::ExpectInstalled;
using test::FilesBelow;
using test::HeldWindow;
using test::NoiseContent;
using test::PublishFolder;
using test::RawClient;
using test::RecordingWindow;
using test::RunCheck;
using test::RunningServer;
using test::TempFolder;
using test::TextContent;

const std::string kGreeted = protocol::Line(protocol::kGreetings);

void ExpectUpToDate(const RecordingWindow& window) {
  ASSERT_EQ(window.log.size(), 2u);
  EXPECT_EQ(window.log[0], "No update needed.");
}

ServeOptions OptionsFor(const TempFolder& store) {
  ServeOptions options;
  options.store = store.Path();
  options.stop_deadline = std::chrono::seconds(5);
  return options;
}

// A game's files: subfolders, text that packs, noise and an .ogg that stay plain, an empty file.
void WriteGame(const TempFolder& source, unsigned version) {
  source.Write("readme.txt", "version " + std::to_string(version) + "\n");
  source.Write("data/maps/town.map", TextContent(200'000, version));
  source.Write("data/sound/theme.ogg", NoiseContent(70'000, version));
  source.Write("data/noise.bin", NoiseContent(30'000, version + 100));
  source.Write("data/empty.dat", "");
  source.Write("config/client.ini", "[Client]\nVersion=" + std::to_string(version) + "\n");
}

TEST(ServeTest, FirstInstallThenUpToDateByteForByte) {
  TempFolder source, store, game;
  WriteGame(source, 1);
  // "Карта.map" in UTF-8 on disk; the player's updater sees it in Windows-1251.
  source.Write("data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.map", TextContent(50'000, 7));
  const PublishSummary summary = PublishFolder(store.Path(), source.Path(), NameBytes::Windows1251);
  EXPECT_EQ(summary.files, 7u);
  EXPECT_EQ(summary.packed_files, 2u);  // the maps; small files, noise and the .ogg stay plain

  RunningServer server(OptionsFor(store));
  ExpectInstalled(RunCheck(server.Port(), game));

  auto expected = FilesBelow(source.Path());
  const auto utf8_name = expected.find("data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.map");
  ASSERT_NE(utf8_name, expected.end());
  expected["data/\xCA\xE0\xF0\xF2\xE0.map"] = utf8_name->second;
  expected.erase(utf8_name);
  EXPECT_EQ(FilesBelow(game.Path()), expected);

  ExpectUpToDate(RunCheck(server.Port(), game));
  ASSERT_TRUE(server.WaitForLines(": bye", 2));
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 4u);
  // The install's transfer began, then ended; the check had nothing to transfer.
  EXPECT_TRUE(log[1].ends_with(": transfer begun")) << log[1];
  EXPECT_NE(log[2].find(" files 7 "), std::string::npos) << log[2];
  EXPECT_NE(log[3].find(" files 0 "), std::string::npos) << log[3];
}

TEST(ServeTest, TheListAndEachReplyAreTheProtocolsBytes) {
  TempFolder source, store;
  source.Write("a\xE9.txt", "abc");
  source.Write("big.txt", TextContent(10'000, 1));
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store));
  RawClient client(server.Port());
  client.Send("Hello1\r\nGive hashes list\r\n");
  const std::string list =
      "Greetings\r\nTake hashes list\r\n" + protocol::Le32(2) +
      "a\xE9.txt\r\n891568578\r\nbig.txt\r\n" +
      ChecksumText(FileChecksum(std::as_bytes(std::span(TextContent(10'000, 1).data(), 10'000)))) +
      "\r\n";
  EXPECT_EQ(client.Read(list.size()), list);
  client.Send("Get\r\na\xE9.txt\r\n");
  const std::string plain = "Catch\r\n" + protocol::Le32(3) + "abc";
  EXPECT_EQ(client.Read(plain.size()), plain);
  client.Send("Get\r\nbig.txt\r\n");
  const std::string packed = "Catchpack\r\n";
  ASSERT_EQ(client.Read(packed.size()), packed);
  const auto size = client.ReadLe32();
  ASSERT_TRUE(size);
  EXPECT_LT(*size, 10'000u);
  EXPECT_EQ(client.Read(*size).size(), *size);
  client.Send("Bye\r\n");
  bool closed = false;
  EXPECT_EQ(client.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
}

// Fifty players are in the middle of their fetch when a new release is published and taken: each
// ends with the files of the list it received, and a player who comes after gets the new one.
TEST(ServeTest, APublishMidFetchLeavesEveryClientOnItsRelease) {
  test::RaiseDescriptorLimit();
  constexpr std::size_t kClients = 50;
  TempFolder old_source, new_source, store;
  WriteGame(old_source, 1);
  WriteGame(new_source, 2);
  PublishFolder(store.Path(), old_source.Path());
  RunningServer server(OptionsFor(store));

  HeldWindow::Gate gate;
  std::vector<std::unique_ptr<TempFolder>> games;
  std::vector<std::unique_ptr<HeldWindow>> windows;
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    games.push_back(std::make_unique<TempFolder>());
    windows.push_back(std::make_unique<HeldWindow>(server.Port(), gate));
  }
  // Each thread takes its own folder and window, made before any thread starts.
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.emplace_back([&, game = games[i].get(), window = windows[i].get()] {
      RunCheck(server.Port(), *game, window);
    });
  }
  const bool all_held = gate.WaitHeld(kClients);
  EXPECT_TRUE(all_held);

  PublishFolder(store.Path(), new_source.Path());
  server->Reload();
  // Once more, so that what a rollback returns to is the new build, not the one being served.
  PublishFolder(store.Path(), new_source.Path());
  TempFolder late_game;
  ExpectInstalled(RunCheck(server.Port(), late_game));
  EXPECT_EQ(FilesBelow(late_game.Path()), FilesBelow(new_source.Path()));

  // The old release is still served, so a prune keeps it.
  const PruneSummary busy = Prune(Store(store.Path()), 1);
  EXPECT_TRUE(busy.removed.empty());
  EXPECT_EQ(busy.in_use.size(), 1u);

  gate.Open();
  for (auto& client : clients) client.join();
  const auto old_files = FilesBelow(old_source.Path());
  for (std::size_t i = 0; i < kClients; ++i) {
    ExpectInstalled(*windows[i]);
    EXPECT_EQ(FilesBelow(games[i]->Path()), old_files) << "client " << i;
  }

  // Once its last connection has ended (and said so), the old release goes at the next prune.
  ASSERT_TRUE(server.WaitForLines(": bye", kClients + 1));
  const PruneSummary done = Prune(Store(store.Path()), 1);
  EXPECT_EQ(done.removed.size(), 1u);
  TempFolder after_prune;
  ExpectInstalled(RunCheck(server.Port(), after_prune));
  EXPECT_EQ(FilesBelow(after_prune.Path()), FilesBelow(new_source.Path()));
}

struct Rejection {
  const char* what;
  std::string sent;
  std::string answered;  // what the server sends before it closes
  std::string_view ending;
};

// Each thing the server does not accept closes that connection; a player already talking to the
// server on another connection is served on as if nothing happened.
TEST(ServeTest, EachRejectionClosesThatConnectionOnly) {
  TempFolder source, store;
  source.Write("game.exe", "exe");
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store));
  const std::string longest(server->CurrentRelease()->LongestRequest(), 'x');
  const std::string& greeted = kGreeted;
  const std::vector<Rejection> cases = {
      {"unknown word", "Hello2\r\n", "", EndingText(Ending::BadRequest)},
      {"word in another case", "hello1\r\n", "", EndingText(Ending::BadRequest)},
      {"word with a trailing space", "Hello1 \r\n", "", EndingText(Ending::BadRequest)},
      {"word with a NUL", std::string("Hel\0lo1\r\n", 9), "", EndingText(Ending::BadRequest)},
      {"list before the greeting", "Give hashes list\r\n", "", EndingText(Ending::BadRequest)},
      {"unknown request", "Hello1\r\nGimme\r\n", greeted, EndingText(Ending::BadRequest)},
      {"name not in the release", "Hello1\r\nGet\r\ngame.ex\r\n", greeted,
       EndingText(Ending::UnknownName)},
      {"name in another case", "Hello1\r\nGet\r\nGAME.EXE\r\n", greeted,
       EndingText(Ending::UnknownName)},
      {"line longer than any request", "Hello1\r\n" + longest, greeted,
       EndingText(Ending::LineTooLong)},
      {"lines ending in LF alone", "Hello1\nGet\n" + longest, "", EndingText(Ending::LineTooLong)},
  };
  RawClient bystander(server.Port());
  bystander.Send("Hello1\r\n");
  ASSERT_EQ(bystander.Read(greeted.size()), greeted);
  std::size_t rejected = 0;
  std::map<std::string_view, std::size_t> seen;
  for (const auto& rejection : cases) {
    SCOPED_TRACE(rejection.what);
    RawClient client(server.Port());
    client.Send(rejection.sent);
    bool closed = false;
    EXPECT_EQ(client.ReadToClose(&closed), rejection.answered);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.WaitForLines(rejection.ending, ++seen[rejection.ending]));
    ++rejected;
  }
  EXPECT_EQ(rejected, cases.size());
  bystander.Send("Give hashes list\r\nGet\r\ngame.exe\r\n");
  const std::string expected = "Take hashes list\r\n" + protocol::Le32(1) + "game.exe\r\n" +
                               ChecksumText(FileChecksum(std::as_bytes(std::span("exe", 3)))) +
                               "\r\nCatch\r\n" + protocol::Le32(3) + "exe";
  EXPECT_EQ(bystander.Read(expected.size()), expected);
}

TEST(ServeTest, RequestsBeyondAWholeDialogueCloseTheConnection) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store));
  RawClient client(server.Port());
  // One file: greeting, list, one Get with its name, goodbye. Five lines in all; a second Get
  // with its name makes six.
  client.Send("Hello1\r\nGive hashes list\r\nGet\r\none.txt\r\nGet\r\none.txt\r\n");
  bool closed = false;
  client.ReadToClose(&closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::TooManyRequests)));
}

// 500 connections that never send a byte do not keep a player from being served at once; past
// the limits, connections are closed as they come while the others go on.
TEST(ServeTest, SilentConnectionsAndLimitsLeaveOthersServed) {
  test::RaiseDescriptorLimit();
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_connections = 1000;
  options.max_per_address = 500;
  options.stop_deadline = std::chrono::milliseconds(100);
  RunningServer server(options);

  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 500; ++i)
    silent.push_back(std::make_unique<RawClient>(server.Port(), "127.0.0.3"));
  // One more from that address is one too many for it.
  RawClient over_address(server.Port(), "127.0.0.3");
  bool closed = false;
  EXPECT_EQ(over_address.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines("refused: max_per_address"));
  EXPECT_EQ(server->Stats().accepted.load(), 500u);

  TempFolder game;
  ExpectInstalled(RunCheck(server.Port(), game));
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
}

// A full server closes each newcomer at once, before a byte of its own and whatever the
// newcomer sent, so that an updater goes on to the next address of its server's name.
TEST(ServeTest, PastMaxConnectionsNewOnesAreClosed) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_connections = 3;
  options.stop_deadline = std::chrono::milliseconds(100);
  RunningServer server(options);
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(server.Port()));
    open.back()->Send("Hello1\r\n");
    ASSERT_EQ(open.back()->Read(kGreeted.size()), kGreeted);
  }
  RawClient refused(server.Port());
  bool closed = false;
  EXPECT_EQ(refused.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines("refused: max_connections"));
  // One that greets first (an updater sends "Hello1" as it connects) gets no greeting either.
  RawClient greeting(server.Port());
  greeting.Send("Hello1\r\n");
  EXPECT_EQ(greeting.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines("refused: max_connections", 2));
  EXPECT_EQ(server.CountLines(EndingText(Ending::IdleTimeout)), 0u);
  open.clear();
  TempFolder game;
  ASSERT_TRUE(server.WaitForLines(EndingText(Ending::ClientClosed), 3));
  ExpectInstalled(RunCheck(server.Port(), game));
}

// Silence in either direction ends a connection: a client that sends nothing, and one that asks
// for a file and then stops reading it.
TEST(ServeTest, IdleTimeoutDropsSilentAndStalledClients) {
  TempFolder source, store;
  source.Write("big.ogg", NoiseContent(8 * 1024 * 1024, 3));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.limits.idle_timeout = std::chrono::milliseconds(300);
  RunningServer server(options);

  RawClient silent(server.Port());
  bool closed = false;
  EXPECT_EQ(silent.ReadToClose(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::IdleTimeout), 1));
  EXPECT_NE(server.Log().back().find("files 0 bytes 0 in "), std::string::npos);

  RawClient stalled(server.Port(), "127.0.0.1", 4096);
  stalled.Send("Hello1\r\nGet\r\nbig.ogg\r\n");
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::IdleTimeout), 2));
  const auto log = server.Log();
  EXPECT_NE(log.back().find("files 0 bytes "), std::string::npos) << log.back();
}

// Many slow clients on one io thread wait for their deadlines together, each at its own: every
// silent one ends idle and every one that stops mid-line ends at the line deadline, however they
// interleave, while a check is still served beside them.
TEST(ServeTest, ManySlowClientsOnOneThreadEachEndAtTheirOwnDeadline) {
  TempFolder source, store;
  source.Write("readme.txt", "hello");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.threads = 1;
  options.limits.idle_timeout = std::chrono::milliseconds(400);
  options.limits.line_deadline = std::chrono::milliseconds(200);
  options.limits.rate_floor = 0;
  RunningServer server(options);
  constexpr std::size_t kEach = 12;
  std::vector<std::unique_ptr<RawClient>> silent, mid_line;
  for (std::size_t i = 0; i < kEach; ++i) {
    silent.push_back(std::make_unique<RawClient>(server.Port()));
    mid_line.push_back(std::make_unique<RawClient>(server.Port()));
    mid_line.back()->Send("Hel");
  }
  TempFolder game;
  ExpectInstalled(RunCheck(server.Port(), game));
  for (auto* clients : {&silent, &mid_line}) {
    for (auto& client : *clients) {
      bool closed = false;
      EXPECT_EQ(client->ReadToClose(&closed), "");
      // One left waiting would keep every one after it waiting too.
      ASSERT_TRUE(closed);
    }
  }
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::IdleTimeout), kEach));
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::LineTimeout), kEach));
  EXPECT_EQ(server.CountLines(EndingText(Ending::IdleTimeout)), kEach);
  EXPECT_EQ(server.CountLines(EndingText(Ending::LineTimeout)), kEach);
}

// A stalled download tells the log when its transfer began, while it is still open, and at its
// end the bytes the player took: what was handed to the socket less what still sat in the
// kernel's send queue, never read by the player.
TEST(ServeTest, TheLogTellsATransfersStartAndTheBytesThePlayerTook) {
  TempFolder source, store;
  source.Write("big.ogg", NoiseContent(8 * 1024 * 1024, 5));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.limits.idle_timeout = std::chrono::milliseconds(300);
  RunningServer server(options);
  RawClient stalled(server.Port(), "127.0.0.1", 4096);
  stalled.Send("Hello1\r\nGet\r\nbig.ogg\r\n");
  ASSERT_TRUE(server.WaitForLines(": transfer begun"));
  EXPECT_EQ(server.CountLines(EndingText(Ending::IdleTimeout)), 0u);
  const std::string begun = server.Log().back();
  EXPECT_TRUE(begun.starts_with("127.0.0.1:")) << begun;
  EXPECT_NE(begun.find(" release " + server->CurrentRelease()->Id() + ": "), std::string::npos);
  ASSERT_TRUE(server.WaitForLines(EndingText(Ending::IdleTimeout)));
  const std::string ended = server.Log().back();
  const auto at = ended.find(" bytes ");
  ASSERT_NE(at, std::string::npos) << ended;
  const std::uint64_t taken = std::stoull(ended.substr(at + 7));
  const std::uint64_t handed = server->Stats().bytes_sent.load();
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, handed) << ended;
}

// Each connection counts against its address only while it is open: three in turn from one
// address, with room for two at once, are all served.
TEST(ServeTest, TheCountPerAddressFallsAsConnectionsEnd) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_per_address = 2;
  RunningServer server(options);
  for (std::size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    RawClient client(server.Port(), "127.0.0.4");
    client.Send(protocol::Line(protocol::kHello));
    ASSERT_EQ(client.Read(kGreeted.size()), kGreeted);
    client.Send(protocol::Line(protocol::kBye));
    client.ReadToClose();
    ASSERT_TRUE(server.WaitForLines(": bye", i));
  }
  EXPECT_EQ(server->Stats().refused[static_cast<std::size_t>(Refusal::MaxPerAddress)].load(), 0u);
}

// A player whose dialogue has ended (it saw the goodbye's close) may come straight back: its slot
// under the per-address limit is free before it can tell that the connection ended. Straight to
// the server, and through a balancer that names it.
TEST(ServeTest, APlayerReconnectingAtOnceAfterItsGoodbyeIsServed) {
  constexpr std::size_t kRounds = 300;
  constexpr const char* kBalancer = "127.0.0.2";
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_per_address = 1;
  options.proxy_from.push_back(*AddressRange::Parse(kBalancer));
  RunningServer server(options);
  const std::string dialogue = protocol::Line(protocol::kHello) + protocol::Line(protocol::kBye);
  const std::string header = test::ProxyV2For(test::Player("203.0.113.9", 40000));
  enum class Way { Straight, ThroughTheBalancer, OnTheLogLine };
  std::size_t byes = 0;
  for (const Way way : {Way::Straight, Way::ThroughTheBalancer, Way::OnTheLogLine}) {
    SCOPED_TRACE(static_cast<int>(way));
    const bool proxied = way == Way::ThroughTheBalancer;
    std::size_t served = 0;
    for (; served < kRounds; ++served) {
      RawClient client(server.Port(), proxied ? kBalancer : "127.0.0.5");
      client.Send(proxied ? header + dialogue : dialogue);
      if (way == Way::OnTheLogLine) {
        // Whoever acts on the log line (a watcher, a test) finds the slot free too.
        if (client.Read(kGreeted.size()) != kGreeted || !server.WaitForLines(": bye", ++byes)) {
          break;
        }
        continue;
      }
      bool closed = false;
      if (client.ReadToClose(&closed) != kGreeted || !closed) break;
      ++byes;
    }
    EXPECT_EQ(served, kRounds);
  }
  EXPECT_EQ(server->Stats().refused[static_cast<std::size_t>(Refusal::MaxPerAddress)].load(), 0u);
}

// Connections reset before the server accepted them have no address left; they count under
// none, so they never use up an address's room.
TEST(ServeTest, ResetsBeforeTheAcceptLeaveNoCountBehind) {
  constexpr std::size_t kResets = 30;
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_per_address = 20;
  RunningServer server(options, RunningServer::Start::Later);
  for (std::size_t i = 0; i < kResets; ++i) RawClient(server.Port()).Reset();
  server.Run();
  ASSERT_TRUE(server.WaitForLines(EndingText(Ending::ClientClosed), kResets));
  EXPECT_EQ(server.CountLines("refused: max_per_address"), 0u);
  EXPECT_EQ(server->Stats().accepted.load(), kResets);
}

// Every descriptor of the process taken, while a player waits in the listener's queue: each
// accept fails. The listener pauses after each instead of spinning, logs once a second how many
// failed, and serves the player as soon as a descriptor is free again.
TEST(ServeTest, OutOfDescriptorsTheListenerPausesAndLogsOnceASecond) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan, built with it, checks memory through a pipe it opens: with no descriptor left it
  // reports every virtual call as one on a bad object.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  // Accepting only once every descriptor is taken: a server that took the player first would
  // have no accept left to fail.
  RunningServer server(OptionsFor(store), RunningServer::Start::Later);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const std::size_t open = static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
  rlimit low = before;
  low.rlim_cur = open + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<platform::UniqueFd> taken;
  const auto take_all = [&] {
    for (;;) {
      platform::UniqueFd fd(::dup(STDIN_FILENO));
      if (!fd.Valid()) break;
      taken.push_back(std::move(fd));
    }
  };
  take_all();
  // Room for the player's own socket and its event loop, and then none left.
  taken.resize(taken.size() - 8);
  RawClient player(server.Port());
  player.Send(protocol::Line(protocol::kHello));
  take_all();
  server.Run();

  const std::string counted = " more since the last such line)";
  const bool logged = server.WaitForLines(counted);
  taken.clear();
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(logged);
  EXPECT_EQ(player.Read(kGreeted.size()), kGreeted);
  std::string line;
  for (const auto& logged_line : server.Log()) {
    if (logged_line.ends_with(counted)) line = logged_line;
  }
  EXPECT_TRUE(line.starts_with("accept failed: Too many open files (and ")) << line;
  // A second of failures at one every 100 ms; a listener that spins fails thousands of times.
  const auto failures = std::stoul(line.substr(line.find("(and ") + 5));
  std::printf("accept failures in the second between two log lines: %lu\n", failures);
  EXPECT_LE(failures, 50u);
  EXPECT_EQ(server.CountLines(EndingText(Ending::ClientClosed)), 0u);
}

struct ChangedPayload {
  const char* what;
  std::function<void(const std::filesystem::path&)> change;
};

// A payload whose size is no longer the listed one (a store damaged after the server loaded the
// release) is never sent: the connection ends before the file's header, as store damage.
TEST(ServeTest, APayloadWhoseSizeChangedAfterTheLoadIsNotServed) {
  const std::vector<ChangedPayload> cases = {
      {"grown",
       [](const std::filesystem::path& payload) {
         std::ofstream(payload, std::ios::binary | std::ios::app) << "more";
       }},
      {"cut",
       [](const std::filesystem::path& payload) { std::filesystem::resize_file(payload, 100); }},
      {"replaced by a larger file",
       [](const std::filesystem::path& payload) {
         std::filesystem::remove(payload);
         std::ofstream(payload, std::ios::binary) << NoiseContent(70'000, 9);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder source, store;
    source.Write("theme.ogg", NoiseContent(60'000, 1));
    PublishFolder(store.Path(), source.Path());
    RunningServer server(OptionsFor(store));
    const Store opened(store.Path());
    c.change(opened.Release(*opened.Current()) / "payloads" / "0");
    RawClient client(server.Port());
    client.Send("Hello1\r\nGet\r\ntheme.ogg\r\n");
    bool closed = false;
    EXPECT_EQ(client.ReadToClose(&closed), kGreeted);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(server.WaitForLines(EndingText(Ending::StoreDamaged)));
    EXPECT_EQ(server->Stats().ended[static_cast<std::size_t>(Ending::StoreDamaged)].load(), 1u);
    EXPECT_EQ(server->Stats().files_plain.load(), 0u);
  }
}

// A download that takes longer than the idle timeout goes on as long as its bytes move.
TEST(ServeTest, ADownloadLongerThanTheIdleTimeoutFinishes) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  TempFolder source, store;
  source.Write("big.ogg", NoiseContent(kSize, 3));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  // Long enough that a loaded machine (sanitizers, parallel tests) never starves the reader
  // for a whole timeout; the read below still spans three and a half of them.
  constexpr auto kIdle = std::chrono::seconds(1);
  options.limits.idle_timeout = kIdle;
  options.limits.rate_floor = 0;
  RunningServer server(options);
  RawClient client(server.Port(), "127.0.0.1", 4096);
  client.Send("Hello1\r\nGet\r\nbig.ogg\r\n");
  const std::string head = kGreeted + "Catch\r\n" + protocol::Le32(kSize);
  ASSERT_EQ(client.Read(head.size()), head);
  // Read the first part at a steady pace over 3.5 idle timeouts, so that the server waits on the
  // client all along; then the rest at once: what the kernel already holds for the client (a few
  // MiB) is no wait of the server's, and read slowly it would outlast a timeout by itself.
  constexpr std::size_t kPaced = kSize - 3 * 1024 * 1024;
  const auto begun = std::chrono::steady_clock::now();
  const auto paced_for = std::chrono::duration_cast<std::chrono::microseconds>(kIdle * 7) / 2;
  std::size_t got = 0;
  while (got < kSize) {
    const std::string piece = client.Read(std::min<std::size_t>(256 * 1024, kSize - got));
    if (piece.empty()) break;
    got += piece.size();
    if (got < kPaced)
      std::this_thread::sleep_until(begun + paced_for * static_cast<double>(got) / kPaced);
  }
  // A cut mid-transfer ends the stream early; an idle end once the server has handed the last
  // byte to the kernel would not, and is no fault of the transfer.
  EXPECT_EQ(got, kSize);
}

// Bytes that trickle in keep a connection from going idle, but a line must still be whole by its
// deadline: trickles hold every slot only that long, and a player then gets one.
TEST(ServeTest, TrickledLinesAreEndedAtTheirDeadline) {
  constexpr std::size_t kSlots = 4;
  TempFolder source, store, game;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.max_connections = kSlots;
  options.limits.idle_timeout = std::chrono::seconds(1);
  options.limits.line_deadline = std::chrono::milliseconds(500);
  options.limits.rate_floor = 0;
  RunningServer server(options);
  std::vector<std::unique_ptr<RawClient>> trickles;
  for (std::size_t i = 0; i < kSlots; ++i)
    trickles.push_back(std::make_unique<RawClient>(server.Port()));
  // A byte each 200 ms: the greeting's line would be whole after 1.6 s.
  const std::string hello = protocol::Line(protocol::kHello);
  std::vector<bool> closed(kSlots, false);
  for (const char byte : hello) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (!closed[i]) trickles[i]->Send(std::string(1, byte));
    }
    for (std::size_t i = 0; i < kSlots; ++i) {
      closed[i] = closed[i] || trickles[i]->WaitReadable(std::chrono::milliseconds(200 / kSlots));
    }
  }
  for (std::size_t i = 0; i < kSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trickles[i]->ReadToClose(), "");
  }
  ASSERT_TRUE(server.WaitForLines(EndingText(Ending::LineTimeout), kSlots));
  ExpectInstalled(RunCheck(server.Port(), game));
}

// While the server waits on a client, the client must keep moving bytes: a player reading at a
// slow but steady 16 KiB/s finishes, one that stops reading is ended long before it goes idle.
TEST(ServeTest, TheRateFloorEndsAStalledReaderButNotASlowOne) {
  constexpr std::size_t kSize = 48 * 1024;
  TempFolder source, store;
  source.Write("song.ogg", NoiseContent(kSize, 5));
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.limits.idle_timeout = std::chrono::seconds(60);
  options.limits.rate_window = std::chrono::milliseconds(500);
  options.limits.rate_floor = 2 * 1024;  // 4 KiB/s
  RunningServer server(options);
  const std::string ask = "Hello1\r\nGet\r\nsong.ogg\r\n";
  const std::string head = kGreeted + "Catch\r\n" + protocol::Le32(kSize);

  RawClient stalled(server.Port(), "127.0.0.1", 4096);
  stalled.Send(ask);
  RawClient slow(server.Port(), "127.0.0.1", 4096);
  slow.Send(ask);
  ASSERT_EQ(slow.Read(head.size()), head);
  const auto begun = std::chrono::steady_clock::now();
  std::size_t got = 0;
  while (got < kSize) {
    const std::string piece = slow.Read(std::min<std::size_t>(1024, kSize - got));
    if (piece.empty()) break;
    got += piece.size();
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(got * 1000 / (16 * 1024)));
  }
  EXPECT_EQ(got, kSize);
  slow.Send(protocol::Line(protocol::kBye));
  EXPECT_TRUE(server.WaitForLines(": bye"));
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::TooSlow)));
  EXPECT_EQ(server.CountLines(EndingText(Ending::TooSlow)), 1u);
}

// The log goes to a pipe nobody reads, as from a stalled journald: every client is still served,
// and the lines the queue had no room for are counted.
TEST(ServeTest, ALogNobodyReadsNeverStallsServing) {
  constexpr std::size_t kClients = 300;
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  platform::UniqueFd unread(ends[0]);
  // The writing end lives as long as the log's thread uses it.
  const auto log_end = std::make_shared<platform::UniqueFd>(ends[1]);
  ::fcntl(log_end->Get(), F_SETPIPE_SZ, 4096);
  ServeOptions options = OptionsFor(store);
  options.address = "127.0.0.1";
  options.port = 0;
  options.threads = 2;
  options.metrics_address = "127.0.0.1";
  options.log_queue_lines = 64;
  options.log = [log_end](std::string_view line) {
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] const auto ignored = ::write(log_end->Get(), text.data(), text.size());
  };
  Server server(options);
  std::thread running([&] { server.Run(false); });
  std::size_t served = 0;
  for (; served < kClients; ++served) {
    RawClient client(server.Port());
    client.Send(protocol::Line(protocol::kHello) + protocol::Line(protocol::kBye));
    bool closed = false;
    if (client.ReadToClose(&closed) != kGreeted || !closed) break;
  }
  EXPECT_EQ(served, kClients);
  const std::string page = AskMetrics(server.MetricsPort());
  const auto at = page.find("\nupdate_server_log_lines_dropped_total ");
  ASSERT_NE(at, std::string::npos) << page;
  const auto dropped = std::stoull(page.substr(page.find(' ', at) + 1));
  std::printf("log lines dropped: %llu of %zu\n", dropped, kClients + 1);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(dropped, server.Stats().log_lines_dropped.load());
  unread.Reset();  // the blocked writer fails now, and the server can end
  server.Stop();
  running.join();
}

// A stop lets a transfer under way finish and takes no new connection; Run then returns.
TEST(ServeTest, StopLetsTransfersFinishAndRefusesNewOnes) {
  TempFolder source, store, game;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store));
  HeldWindow::Gate gate;
  HeldWindow window(server.Port(), gate);
  std::thread client([&] { RunCheck(server.Port(), game, &window); });
  ASSERT_TRUE(gate.WaitHeld(1));
  server->Stop();
  ASSERT_TRUE(server.WaitForLines("connections under way may finish"));
  const auto address = platform::ResolveIpv4("127.0.0.1");
  EXPECT_FALSE(
      platform::StreamSocket::Connect(*address, server.Port(), std::chrono::seconds(5)).Valid());
  gate.Open();
  client.join();
  ExpectInstalled(window);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
  server.Join();
  EXPECT_TRUE(server.WaitForLines(": bye"));
}

TEST(ServeTest, AtTheStopDeadlineTheRestAreClosed) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.stop_deadline = std::chrono::milliseconds(200);
  RunningServer server(options);
  RawClient lingering(server.Port());
  lingering.Send("Hello1\r\n");
  ASSERT_EQ(lingering.Read(kGreeted.size()), kGreeted);
  server->Stop();
  server.Join();
  bool closed = false;
  lingering.ReadToClose(&closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(server.WaitForLines(EndingText(Ending::ServerStopped)));
}

TEST(ServeTest, ReloadWithoutANewReleaseKeepsServing) {
  TempFolder source, store, game;
  source.Write("one.txt", "1");
  PublishFolder(store.Path(), source.Path());
  RunningServer server(OptionsFor(store));
  const std::string before = server->CurrentRelease()->Id();
  server->Reload();
  EXPECT_EQ(server->CurrentRelease()->Id(), before);
  std::filesystem::remove(store.Path() / "current");
  server->Reload();  // nothing current: the old release stays
  EXPECT_EQ(server->CurrentRelease()->Id(), before);
  EXPECT_TRUE(server.WaitForLines("still serving the release before: no release is current in " +
                                  store.Path().string()));
  ExpectInstalled(RunCheck(server.Port(), game));
}

void ExpectLine(const std::string& page, const std::string& line) {
  EXPECT_NE(page.find("\n" + line + "\n"), std::string::npos) << line << "\n" << page;
}

TEST(MetricsTest, ShowAnInstallItsFilesAndBytesAndARefusal) {
  TempFolder source, store, game;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.metrics_address = "127.0.0.1";
  options.max_connections = 1;
  options.stop_deadline = std::chrono::milliseconds(100);
  RunningServer server(options);
  ASSERT_NE(server->MetricsPort(), 0);

  ExpectInstalled(RunCheck(server.Port(), game));
  ASSERT_TRUE(server.WaitForLines(": bye"));
  const auto release = server->CurrentRelease();
  const auto packed = release->Find("data\\maps\\town.map");
  ASSERT_TRUE(packed && packed->entry->packed);
  std::string page = AskMetrics(server->MetricsPort());
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  ExpectLine(page, "update_server_connections_accepted_total 1");
  ExpectLine(page, "update_server_connections_open 0");
  ExpectLine(page, "update_server_dialogues_ended_total{cause=\"bye\"} 1");
  ExpectLine(page, "update_server_files_sent_total{kind=\"packed\"} 1");
  ExpectLine(page, "update_server_files_sent_total{kind=\"plain\"} 5");
  ExpectLine(page, "update_server_payload_bytes_sent_total{kind=\"packed\"} " +
                       std::to_string(packed->entry->payload_size));
  ExpectLine(page, "update_server_release_info{release=\"" + release->Id() + "\"} 1");
  ExpectLine(page, "update_server_connections_refused_total{limit=\"max_connections\"} 0");

  RawClient holding(server.Port());
  holding.Send("Hello1\r\n");
  ASSERT_EQ(holding.Read(kGreeted.size()), kGreeted);
  RawClient refused(server.Port());
  refused.ReadToClose();
  ASSERT_TRUE(server.WaitForLines("refused: max_connections"));
  page = AskMetrics(server->MetricsPort());
  ExpectLine(page, "update_server_connections_refused_total{limit=\"max_connections\"} 1");
  ExpectLine(page, "update_server_connections_open 1");

  EXPECT_TRUE(AskMetrics(server->MetricsPort(), "/").starts_with("HTTP/1.1 404 Not Found\r\n"));
}

// Whether every line of `page` is Prometheus' text format: a comment, or NAME, labels in braces
// (NAME="VALUE", the value with \\, \" and \n escaped) and a number. The label values, unescaped,
// go to `values`; the first line that is not so to `bad`.
bool IsPrometheusText(const std::string& page, std::vector<std::string>& values, std::string& bad) {
  const auto name_char = [](char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
  };
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find('\n', start);
    const std::string line = page.substr(start, end - start);
    start = end == std::string::npos ? page.size() : end + 1;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
    bad = line;
    std::size_t at = 0;
    while (at < line.size() && name_char(line[at], at == 0)) ++at;
    if (at == 0) return false;
    if (at < line.size() && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        const std::size_t name_start = at;
        while (at < line.size() && name_char(line[at], at == name_start)) ++at;
        if (at == name_start || line.compare(at, 2, "=\"") != 0) return false;
        at += 2;
        std::string value;
        for (; at < line.size() && line[at] != '"'; ++at) {
          if (line[at] != '\\') {
            value += line[at];
            continue;
          }
          if (++at == line.size()) return false;
          if (line[at] == 'n') {
            value += '\n';
          } else if (line[at] == '\\' || line[at] == '"') {
            value += line[at];
          } else {
            return false;
          }
        }
        if (at == line.size()) return false;
        values.push_back(value);
        ++at;
        if (at < line.size() && line[at] == ',') ++at;
      }
      if (at == line.size()) return false;
      ++at;
    }
    if (at == line.size() || line[at] != ' ') return false;
    const std::string number = line.substr(at + 1);
    char* parsed_end = nullptr;
    std::strtod(number.c_str(), &parsed_end);
    if (number.empty() || *parsed_end != '\0') return false;
  }
  bad.clear();
  return true;
}

// A release folder copied in by hand under a name that would break the page, made current:
// the scrape is still valid text, with the name whole in its labels, the build's version and
// the channel beside it, and the configured limits as gauges.
TEST(MetricsTest, AnyReleaseNameGivesAValidPageWithTheBuildAndTheLimits) {
  TempFolder source, store;
  WriteGame(source, 1);
  const std::string published = PublishFolder(store.Path(), source.Path()).release;
  const std::string hostile = "x\"} 1\nevil{a=\"\\";
  const auto releases = store.Path() / "releases";
  std::filesystem::rename(releases / published, releases / hostile);
  std::filesystem::remove(store.Path() / "current");
  std::filesystem::create_directory_symlink(std::filesystem::path("releases") / hostile,
                                            store.Path() / "current");
  ServeOptions options = OptionsFor(store);
  options.max_connections = 77;
  options.max_per_address = 7;
  options.max_per_network = 21;
  RunningServer server(options);
  ASSERT_EQ(server->CurrentRelease()->Id(), hostile);
  const std::string page = MetricsText(server->Stats(), *server->CurrentRelease());
  std::vector<std::string> values;
  std::string bad;
  EXPECT_TRUE(IsPrometheusText(page, values, bad)) << bad;
  EXPECT_EQ(std::count(values.begin(), values.end(), hostile), 2) << page;
  EXPECT_NE(std::find(values.begin(), values.end(), UPDATER_VERSION_TEXT), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), "live"), values.end());
  EXPECT_NE(page.find("\nupdate_server_build_info{version=\"" UPDATER_VERSION_TEXT "\",release=\""),
            std::string::npos);
  ExpectLine(page, "update_server_max_connections 77");
  ExpectLine(page, "update_server_max_per_address 7");
  ExpectLine(page, "update_server_max_per_network 21");
  ExpectLine(page, "update_server_idle_timeout_seconds 60");
}

// A player whose updater cannot save a file (here: a read-only one) fetches it on every start,
// each time told the update is complete: each fetch after the first shows as a repeat, by
// release and by file, and the files it saved, fetched once, show nothing.
TEST(MetricsTest, APlayerWhoCannotSaveAFileShowsAsRepeatFetches) {
  TempFolder source, store, stuck;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.metrics_address = "127.0.0.1";
  RunningServer server(options);
  const std::string release = server->CurrentRelease()->Id();
  stuck.Write("config/client.ini", "old");
  std::filesystem::permissions(stuck.Path() / "config/client.ini",
                               std::filesystem::perms::owner_read);
  for (int start = 0; start < 3; ++start) {
    const auto window = RunCheck(server.Port(), stuck);
    EXPECT_NE(std::find(window.log.begin(), window.log.end(), "Unable to save file."),
              window.log.end());
  }
  ASSERT_TRUE(server.WaitForLines(": bye", 3));
  const std::string page = AskMetrics(server->MetricsPort());
  ExpectLine(page, "update_server_repeat_fetches_total{release=\"" + release + "\"} 2");
  ExpectLine(page, "update_server_repeat_fetch_files{release=\"" + release +
                       "\",name=\"config\\\\client.ini\"} 2");
  EXPECT_EQ(page.find("update_server_repeat_fetch_files{release=\"" + release + "\",name=\"readme"),
            std::string::npos);
}

// Scrapers that connect and say nothing hold the endpoint's places, and no more: the next one
// waits for a place (a flood of them cannot take the server's descriptors) and is answered as
// soon as one of them goes.
TEST(MetricsTest, ScrapersBeyondThePlacesWaitForOneToEnd) {
  TempFolder source, store;
  WriteGame(source, 1);
  PublishFolder(store.Path(), source.Path());
  ServeOptions options = OptionsFor(store);
  options.metrics_address = "127.0.0.1";
  options.max_metrics_connections = 2;
  RunningServer server(options);
  ASSERT_TRUE(AskMetrics(server->MetricsPort()).starts_with("HTTP/1.1 200 OK\r\n"));
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<RawClient>(server->MetricsPort()));
  // Accepted in the order they came: the silent ones take both places.
  RawClient asking(server->MetricsPort());
  asking.Send(test::MetricsRequest());
  EXPECT_FALSE(asking.WaitReadable(std::chrono::milliseconds(300)));
  silent.front()->Reset();
  EXPECT_TRUE(asking.ReadToClose().starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace updater::server
