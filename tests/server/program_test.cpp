// The update-server program as a studio runs it: publish, serve, SIGHUP takes the new release,
// SIGTERM ends it with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "platform/unique_fd.h"
#include "server/store/store.h"
#include "tests/server/program_run.h"
#include "tests/server/proxy_fixture.h"
#include "tests/server/server_fixture.h"

namespace updater::server {
namespace {

using test::FilesBelow;
using test::RawClient;
using test::RunCheck;
using test::TempFolder;
using test::TextContent;

// update-server, started with its output on pipes that the test reads stderr of line by line,
// under a descriptor limit when one is given.
class Program : public test::RunningProgram {
 public:
  explicit Program(std::vector<std::string> arguments,
                   std::optional<rlim_t> descriptors = std::nullopt)
      : RunningProgram(test::UpdateServer(std::move(arguments)),
                       {.through = {}, .descriptors = descriptors}) {}
};

TEST(ProgramTest, ServesReloadsOnSighupAndStopsOnSigtermWithExitZero) {
  TempFolder first, second, store, game;
  first.Write("data/town.map", TextContent(50'000, 1));
  second.Write("data/town.map", TextContent(50'000, 2));
  second.Write("readme.txt", "new");
  test::PublishFolder(store.Path(), first.Path());

  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0"});
  const std::string serving = program.StderrLineWith("serving release");
  ASSERT_FALSE(serving.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(first.Path()));
  EXPECT_FALSE(program.StderrLineWith(": transfer begun").empty());
  EXPECT_NE(program.StderrLineWith("127.0.0.1:").find(": bye"), std::string::npos);

  const std::string id = test::PublishFolder(store.Path(), second.Path()).release;
  program.Signal(SIGHUP);
  EXPECT_NE(program.StderrLineWith("to new connections").find(id), std::string::npos);
  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(second.Path()));

  program.Signal(SIGTERM);
  EXPECT_FALSE(program.StderrLineWith("stopping").empty());
  EXPECT_EQ(program.Wait(), 0);
}

// The port a "... on ADDRESS:PORT" line names.
std::uint16_t PortIn(const std::string& line) {
  return static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

// SIGUSR1 drains and SIGUSR2 ends the drain, as the agent check tells; SIGHUP leaves it alone;
// SIGTERM with an agent drains, and with nothing under way the process exits 0 at once.
TEST(ProgramTest, DrainSignalsShowInTheAgentsAnswerAndAStopExitsZero) {
  TempFolder source, store;
  source.Write("data/town.map", TextContent(50'000, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0", "--agent",
                   "127.0.0.1:0"});
  const std::string agent = program.StderrLineWith("agent check on 127.0.0.1:");
  ASSERT_FALSE(agent.empty());
  const auto ask = [port = PortIn(agent)] { return RawClient(port).ReadToClose(); };
  EXPECT_EQ(ask(), "up ready\n");
  program.Signal(SIGUSR1);
  EXPECT_FALSE(program.StderrLineWith("draining: new dialogues are refused").empty());
  EXPECT_EQ(ask(), "drain\n");
  program.Signal(SIGUSR2);
  EXPECT_FALSE(program.StderrLineWith("drain ended").empty());
  EXPECT_EQ(ask(), "up ready\n");
  source.Write("readme.txt", "new");
  const std::string id = test::PublishFolder(store.Path(), source.Path()).release;
  program.Signal(SIGHUP);
  EXPECT_NE(program.StderrLineWith("to new connections").find(id), std::string::npos);
  EXPECT_EQ(ask(), "up ready\n");
  program.Signal(SIGTERM);
  EXPECT_FALSE(program.StderrLineWith("stopping: draining, 0 transfers").empty());
  EXPECT_EQ(program.Wait(), 0);
}

// The signals update-server acts on, as /proc shows a thread's blocked set (bit N-1 for signal N).
constexpr unsigned long long kHeldSignals = 1ull << (SIGHUP - 1) | 1ull << (SIGINT - 1) |
                                            1ull << (SIGTERM - 1) | 1ull << (SIGUSR1 - 1) |
                                            1ull << (SIGUSR2 - 1);

// Each thread of `pid` with its blocked set.
std::map<std::string, unsigned long long> BlockedByThread(pid_t pid) {
  std::map<std::string, unsigned long long> blocked;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) {
        blocked[task.path().filename().string()] = std::stoull(line.substr(7), nullptr, 16);
      }
    }
  }
  return blocked;
}

// No thread of the server ever takes a signal by a handler: every one, the io threads started
// last included, keeps them blocked, and they are read from one place in order.
TEST(ProgramTest, EveryThreadKeepsTheSignalsBlocked) {
  TempFolder source, store, game;
  source.Write("data/town.map", TextContent(50'000, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program(
      {"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0", "--threads", "4"});
  const std::uint16_t port = PortIn(program.StderrLineWith("serving release"));
  RunCheck(port, game);
  // The main thread, three more io threads, the log's and the reloads'.
  const auto deadline = std::chrono::steady_clock::now() + test::kProgramWaitLimit;
  std::map<std::string, unsigned long long> blocked;
  do {
    blocked = BlockedByThread(program.Pid());
  } while (blocked.size() < 6 && std::chrono::steady_clock::now() < deadline);
  ASSERT_GE(blocked.size(), 6u);
  for (const auto& [thread, set] : blocked) {
    EXPECT_EQ(set & kHeldSignals, kHeldSignals)
        << "thread " << thread << " blocks " << std::hex << set;
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// SIGUSR1 then SIGUSR2, sent one after the other while io threads are busy with paced downloads,
// are acted on in that order every time: each pair drains, then ends the drain, and the server
// ends taking players again, as the last signal asked.
TEST(ProgramTest, DrainSignalPairsUnderLoadAreTakenInOrder) {
  TempFolder source, store;
  source.Write("big.ogg", test::NoiseContent(4 * 1024 * 1024, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0", "--agent",
                   "127.0.0.1:0", "--threads", "4", "--max-rate", "16000000", "--max-per-address",
                   "0", "--stop-deadline", "0"});
  const std::uint16_t port = PortIn(program.StderrLineWith("serving release"));
  const std::uint16_t agent = PortIn(program.StderrLineWith("agent check on 127.0.0.1:"));
  ASSERT_NE(port, 0);
  // Downloads that keep the io threads waking for their turns while the signals come.
  constexpr int kDownloads = 100;
  std::vector<std::unique_ptr<RawClient>> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    downloads.push_back(std::make_unique<RawClient>(port, "127.0.0.1", 64 * 1024));
    downloads.back()->Send("Hello1\r\nGet\r\nbig.ogg\r\n");
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (auto& download : downloads) {
        if (download->WaitReadable(std::chrono::milliseconds(0))) download->Read(1024);
      }
    }
  });
  constexpr int kPairs = 400;
  std::vector<std::string> out_of_order;
  for (int pair = 0; pair < kPairs; ++pair) {
    program.Signal(SIGUSR1);
    program.Signal(SIGUSR2);
    // The drain's lines up to this pair's end of it: exactly one of each, in order.
    std::vector<std::string> seen;
    for (;;) {
      const std::string line = program.StderrLineWith("drain");
      if (line.empty()) break;
      // A download accepted late, while a drain held, is refused with a line of its own.
      if (!line.starts_with("draining:") && !line.starts_with("drain ended")) continue;
      seen.push_back(line.starts_with("draining:") ? "drain" : line);
      if (line.starts_with("drain ended")) break;
    }
    if (seen.size() != 2 || seen[0] != "drain") {
      out_of_order.push_back("pair " + std::to_string(pair) + ": " + std::to_string(seen.size()) +
                             " lines, the first " + (seen.empty() ? "none" : seen[0]));
    }
  }
  done = true;
  reader.join();
  EXPECT_TRUE(out_of_order.empty()) << out_of_order.size() << " pairs, as " << out_of_order[0];
  EXPECT_EQ(RawClient(agent).ReadToClose(), "up ready\n");
  downloads.clear();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// With --log-timestamps every line, the server's own and a player's, begins with the time in
// UTC to the millisecond, for a log kept outside journald.
TEST(ProgramTest, LogTimestampsBeginEveryLine) {
  TempFolder source, store, game;
  source.Write("data/town.map", TextContent(50'000, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program(
      {"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0", "--log-timestamps"});
  const std::string serving = program.StderrLineWith("serving release");
  RunCheck(PortIn(serving), game);
  const std::string player = program.StderrLineWith(": bye");
  program.Signal(SIGTERM);
  const std::string stopping = program.StderrLineWith("stopping");
  const std::regex stamped(R"(^20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\d\.\d{3}Z \S.*)");
  for (const std::string& line : {serving, player, stopping}) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  EXPECT_NE(player.find("Z 127.0.0.1:"), std::string::npos) << player;
  EXPECT_EQ(program.Wait(), 0);
}

TEST(ProgramTest, PublishRefusalNamesTheFileAndExitsNonZero) {
  TempFolder source, store;
  source.Write("bad\nname.txt", "x");
  Program program({"publish", "--store", store.Path().string(), source.Path().string()});
  EXPECT_NE(
      program.StderrLineWith("cannot publish").find("bad\\nname.txt: its name holds a line break"),
      std::string::npos);
  EXPECT_EQ(program.Wait(), 1);
}

// Nanoseconds the process's threads have been running or ready to run: a thread that spins adds
// the whole time however busy the machine is, one that waits adds nothing.
std::uint64_t RunnableTime(pid_t pid) {
  std::uint64_t total = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t running = 0, waiting = 0;
    in >> running >> waiting;
    total += running + waiting;
  }
  return total;
}

// More metrics connections than the descriptor limit has room for: the metrics port takes only
// its share, nothing spins, and a player is still served.
TEST(ProgramTest, AMetricsFloodUnderASmallDescriptorLimitLeavesPlayersServed) {
  constexpr rlim_t kDescriptors = 100;
  constexpr int kFlood = 120;
  TempFolder source, store, game;
  source.Write("data/town.map", TextContent(50'000, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0",
                   "--metrics", "127.0.0.1:0"},
                  kDescriptors);
  // The process keeps 40 for itself (8 of them for metrics); the rest are the players'.
  // It says what to raise the limit to, and where: room for every connection and its payload.
  const std::string warning = program.StderrLineWith("the descriptor limit (100) allows 60");
  EXPECT_NE(warning.find("connections, not 10000; raise it to 20040 (LimitNOFILE= in the service's "
                         "unit, or ulimit -n)"),
            std::string::npos)
      << warning;
  const std::string serving = program.StderrLineWith("serving release");
  ASSERT_FALSE(serving.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
  const std::string metrics = program.StderrLineWith("metrics on");
  const auto metrics_port = static_cast<std::uint16_t>(
      std::stoi(metrics.substr(metrics.rfind(':') + 1, metrics.rfind('/') - metrics.rfind(':'))));
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<RawClient>(metrics_port));

  const auto window = std::chrono::milliseconds(1000);
  const std::uint64_t before = RunnableTime(program.Pid());
  std::this_thread::sleep_for(window);  // a measuring window, not a wait for an event
  const std::uint64_t busy = RunnableTime(program.Pid()) - before;
  const double share = static_cast<double>(busy) / 1e6 / static_cast<double>(window.count());
  std::printf("update-server was running or runnable %.1f%% of a second under the flood\n",
              share * 100);
  EXPECT_LT(share, 0.5);

  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// A SIGHUP that lands while the release loads (here: while a prune holds it) waits for the loop
// instead of ending the process.
TEST(ProgramTest, SighupWhileTheReleaseLoadsDoesNotEndTheServer) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  test::PublishFolder(store.Path(), source.Path());
  const Store opened(store.Path());
  const auto in_use = opened.Release(*opened.Current()) / "in-use";
  const platform::UniqueFd held(::open(in_use.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
  const platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.Get(), in_use.c_str(), IN_OPEN), 0);

  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0"});
  pollfd opened_event{watch.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&opened_event, 1, 20'000), 1);  // the server has it open, and waits for it
  program.Signal(SIGHUP);
  ::flock(held.Get(), LOCK_UN);
  EXPECT_FALSE(program.StderrLineWith("serving release").empty());
  program.Signal(SIGTERM);
  EXPECT_FALSE(program.StderrLineWith("stopping").empty());
  EXPECT_EQ(program.Wait(), 0);
}

// The balancers named on the command line (the option repeats) are the ones whose headers count.
TEST(ProgramTest, ServesPlayersABalancerNamesWhenToldToTrustIt) {
  TempFolder source, store;
  source.Write("game.exe", "exe");
  test::PublishFolder(store.Path(), source.Path());
  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0",
                   "--proxy-from", "127.0.0.64/26", "--proxy-from", "127.0.0.2"});
  const std::string serving = program.StderrLineWith("serving release");
  ASSERT_FALSE(serving.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
  RawClient balancer(port, "127.0.0.2");
  balancer.Send(test::ProxyV2For(test::Player("203.0.113.5", 40000)) + "Hello1\r\n");
  const std::string greeted = protocol::Line(protocol::kGreetings);
  EXPECT_EQ(balancer.Read(greeted.size()), greeted);
  balancer.Send("Bye\r\n");
  balancer.ReadToClose();
  const std::string line = program.StderrLineWith("203.0.113.5:40000 via 127.0.0.2:");
  EXPECT_TRUE(line.ends_with(": bye")) << line;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// The caps as a studio gives them, shown on the metrics page, and a player served under them.
TEST(ProgramTest, RateCapsFromTheCommandLineServeAndShowInTheMetrics) {
  TempFolder source, store, game;
  source.Write("data/town.map", TextContent(50'000, 1));
  test::PublishFolder(store.Path(), source.Path());
  Program program({"serve", "--store", store.Path().string(), "--listen", "127.0.0.1:0",
                   "--metrics", "127.0.0.1:0", "--max-rate", "1048576", "--max-rate-per-connection",
                   "262144"});
  const std::string serving = program.StderrLineWith("serving release");
  ASSERT_FALSE(serving.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
  const std::string metrics = program.StderrLineWith("metrics on");
  const auto metrics_port = static_cast<std::uint16_t>(
      std::stoi(metrics.substr(metrics.rfind(':') + 1, metrics.rfind('/') - metrics.rfind(':'))));
  RunCheck(port, game);
  EXPECT_EQ(FilesBelow(game.Path()), FilesBelow(source.Path()));
  const std::string page = test::AskMetrics(metrics_port);
  EXPECT_NE(page.find("\nupdate_server_rate_cap_bytes_per_second{cap=\"server\"} 1048576\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("\nupdate_server_rate_cap_bytes_per_second{cap=\"connection\"} 262144\n"),
            std::string::npos);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// The port the program says it serves players on; 0 when it said nothing of it.
std::uint16_t ServingPort(Program& program) {
  const std::string serving = program.StderrLineWith("serving release");
  return serving.empty()
             ? 0
             : static_cast<std::uint16_t>(std::stoi(serving.substr(serving.rfind(':') + 1)));
}

struct SlowClientCase {
  const char* what;
  std::vector<std::string> options;
  std::string sent;   // by a client that then neither sends nor reads
  std::string ended;  // how the log says its connection ended
};

// The slow-client limits as a studio gives them: each ends its client before the idle timeout
// would, which the defaults (10 s, 4096/10) would not.
TEST(ProgramTest, SlowClientLimitsFromTheCommandLineEndTheirClients) {
  TempFolder source, store;
  source.Write("big.ogg", test::NoiseContent(8 * 1024 * 1024, 1));
  test::PublishFolder(store.Path(), source.Path());
  const std::vector<SlowClientCase> cases = {
      {"a line deadline of 1 s", {"--line-deadline", "1"}, "Hel", "request line not whole in time"},
      {"a floor of 100 MB a second",
       {"--rate-floor", "100000000/1"},
       "Hello1\r\nGet\r\nbig.ogg\r\n",
       "too slow: fewer bytes than the rate floor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"serve",    "--store",     store.Path().string(),
                                          "--listen", "127.0.0.1:0", "--idle-timeout",
                                          "5"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Program program(arguments);
    const std::uint16_t port = ServingPort(program);
    ASSERT_NE(port, 0);
    RawClient client(port, "127.0.0.1", 4096);
    client.Send(c.sent);
    const std::string line = program.StderrLineWith(" s: ");
    EXPECT_TRUE(line.ends_with(c.ended)) << line;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
  }
}

// An address already taken, by another unit on the same port say: the program exits 1 naming
// the address and what it was to listen for.
TEST(ProgramTest, AnAddressAlreadyInUseIsNamedWithWhatItWasFor) {
  TempFolder source, store;
  source.Write("one.txt", "1");
  test::PublishFolder(store.Path(), source.Path());
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  const std::string address = "127.0.0.1:" + port;
  struct Case {
    const char* option;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"--listen", "cannot listen for players on " + address + ": Address already in use"},
      {"--metrics", "cannot listen for metrics on " + address + ": Address already in use"},
      {"--agent", "cannot listen for the agent check on " + address + ": Address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> arguments = {"serve", "--store", store.Path().string()};
    if (std::string_view(c.option) != "--listen") {
      arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
    }
    arguments.insert(arguments.end(), {c.option, address});
    Program program(arguments);
    EXPECT_FALSE(program.StderrLineWith("update-server serve: " + c.said).empty());
    EXPECT_EQ(program.Wait(), 1);
  }
}

struct Misuse {
  const char* what;
  std::vector<std::string> arguments;
  std::string_view said;
};

TEST(ProgramTest, MisuseShowsTheUsageAndExitsTwo) {
  TempFolder store;
  const std::vector<Misuse> cases = {
      {"no arguments", {}, "usage:"},
      {"an unknown command", {"sing"}, "usage:"},
      {"an idle timeout of 0",
       {"serve", "--store", store.Path().string(), "--idle-timeout", "0"},
       "--idle-timeout takes 1 or more"},
      {"a balancer's block with bits past its prefix",
       {"serve", "--store", store.Path().string(), "--proxy-from", "127.0.0.1/8"},
       "--proxy-from takes an address or ADDRESS/PREFIX, not 127.0.0.1/8"},
      {"a rate that is no number",
       {"serve", "--store", store.Path().string(), "--max-rate", "fast"},
       "--max-rate takes a number up to 1000000000000, not fast"},
      {"a rate with a unit",
       {"serve", "--store", store.Path().string(), "--max-rate", "10M"},
       "--max-rate takes a number up to 1000000000000, not 10M"},
      {"a negative rate",
       {"serve", "--store", store.Path().string(), "--max-rate-per-connection", "-1"},
       "--max-rate-per-connection takes a number up to 1000000000000, not -1"},
      {"a rate past a terabyte a second",
       {"serve", "--store", store.Path().string(), "--max-rate", "1000000000001"},
       "--max-rate takes a number up to 1000000000000, not 1000000000001"},
      {"a rate past 64 bits",
       {"serve", "--store", store.Path().string(), "--max-rate-per-connection",
        "18446744073709551616"},
       "takes a number up to 1000000000000, not 18446744073709551616"},
      {"a rate without its value",
       {"serve", "--store", store.Path().string(), "--max-rate-per-connection"},
       "--max-rate-per-connection needs a value"},
      {"a line deadline of 0",
       {"serve", "--store", store.Path().string(), "--line-deadline", "0"},
       "--line-deadline takes 1 or more"},
      {"a rate floor without its window",
       {"serve", "--store", store.Path().string(), "--rate-floor", "4096"},
       "--rate-floor takes BYTES/SECONDS (as 4096/10), or 0 for none, not 4096"},
      {"a rate floor over no time",
       {"serve", "--store", store.Path().string(), "--rate-floor", "4096/0"},
       "--rate-floor takes BYTES/SECONDS (as 4096/10), or 0 for none, not 4096/0"},
      {"a rate floor with a unit",
       {"serve", "--store", store.Path().string(), "--rate-floor", "4K/10s"},
       "--rate-floor takes BYTES/SECONDS (as 4096/10), or 0 for none, not 4K/10s"},
  };
  for (const auto& misuse : cases) {
    SCOPED_TRACE(misuse.what);
    Program program(misuse.arguments);
    EXPECT_FALSE(program.StderrLineWith(misuse.said).empty());
    EXPECT_EQ(program.Wait(), 2);
  }
}

}  // namespace
}  // namespace updater::server
