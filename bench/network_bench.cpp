// Whole checks over loopback against the serving peer:
// - a list of 10,000 files (1 GiB in all) that all match, against reading and checksumming the
//   same files directly, and against Python's zlib.crc32 over them;
// - fetching one 512 MiB file plain and packed, and 10,000 files of 4 KiB (in 100 folders and in
//   one), against a raw loopback transfer of the same bytes without the protocol;
// - a check of 10,000 files of 4 KiB listed as the folder spells them and in another letter case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "bench/dataset.h"
#include "common/file_checksum.h"
#include "peer/update_server.h"
#include "platform/byte_block.h"
#include "platform/socket.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/protocol.h"
#include "update/tcp_client.h"
#include "update/update_check.h"

namespace {

using updater::peer::MakeServedFile;
using updater::peer::ServedFile;
using updater::peer::UpdateServer;
using updater::test::TempFolder;

// 9,000 files of 16 KiB, 990 of 512 KiB and 10 of 40 MiB: about 1 GiB.
struct MatchingGame {
  TempFolder folder;
  std::vector<std::string> names;
  std::vector<ServedFile> listing;
  std::size_t bytes = 0;

  MatchingGame() {
    for (int i = 0; i < 10000; ++i) {
      const std::size_t size = i < 9000 ? 16 << 10 : i < 9990 ? 512 << 10 : 40 << 20;
      const std::string name = "data\\" + std::to_string(i % 50) + "\\file" + std::to_string(i);
      const std::string content = updater::bench::RandomContent(size, static_cast<unsigned>(i));
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      folder.Write(path, content);
      ServedFile file = MakeServedFile(name, content, false);
      file.payload.clear();  // never requested: every file matches
      listing.push_back(std::move(file));
      names.push_back(path);
      bytes += size;
    }
  }
};

MatchingGame& Game() {
  static MatchingGame game;
  return game;
}

updater::CheckSettings Settings(const TempFolder& folder) {
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = folder.Game();
  return settings;
}

void BM_CheckOf10000MatchingFiles(benchmark::State& state) {
  MatchingGame& game = Game();
  UpdateServer server(game.listing);
  for (auto _ : state) {
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, Settings(game.folder));
    if (window.log.front() != "No update needed.") state.SkipWithError("files did not match");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.bytes));
}
BENCHMARK(BM_CheckOf10000MatchingFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadAndChecksumTheSameFiles(benchmark::State& state) {
  MatchingGame& game = Game();
  const auto folder = game.folder.Game();
  for (auto _ : state) {
    for (const auto& name : game.names) {
      benchmark::DoNotOptimize(updater::ChecksumOfFile(*folder->OpenForReading(name)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.bytes));
}
BENCHMARK(BM_ReadAndChecksumTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PythonZlibCrc32OverTheSameFiles(benchmark::State& state) {
  MatchingGame& game = Game();
  const std::string command =
      "python3 -c \"\nimport os, sys, zlib\nbuf = bytearray(1 << 20)\nview = memoryview(buf)\n"
      "for root, _, files in os.walk(sys.argv[1]):\n  for f in files:\n"
      "    crc = 0\n    with open(os.path.join(root, f), 'rb', buffering=0) as h:\n"
      "      while n := h.readinto(buf):\n        crc = zlib.crc32(view[:n], crc)\n\" '" +
      game.folder.Path().string() + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("python3 failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.bytes));
}
BENCHMARK(BM_PythonZlibCrc32OverTheSameFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// Fetches everything the server lists into a fresh game folder, once per iteration.
void FetchLoop(benchmark::State& state, const std::vector<ServedFile>& files,
               std::size_t file_bytes) {
  UpdateServer server(files);
  for (auto _ : state) {
    state.PauseTiming();
    auto game = std::make_unique<TempFolder>();
    state.ResumeTiming();
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, Settings(*game));
    if (window.log.size() < 2 || window.log[window.log.size() - 2] != "Update complete.") {
      state.SkipWithError("fetch failed");
    }
    state.PauseTiming();
    game.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

constexpr std::size_t kLargeFile = 512 << 20;

void BM_FetchPlain512MiB(benchmark::State& state) {
  static const std::vector<ServedFile> files = {
      MakeServedFile("big.pak", updater::bench::RandomContent(kLargeFile, 1), false)};
  FetchLoop(state, files, kLargeFile);
}
BENCHMARK(BM_FetchPlain512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FetchPacked512MiB(benchmark::State& state) {
  static const std::vector<ServedFile> files = {
      MakeServedFile("big.pak", updater::bench::MixedContent(kLargeFile, 2), true, 6)};
  state.counters["packed_MiB"] = static_cast<double>(files[0].payload.size()) / (1 << 20);
  FetchLoop(state, files, kLargeFile);
}
BENCHMARK(BM_FetchPacked512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fetch10000FilesOf4KiB(benchmark::State& state) {
  const std::vector<ServedFile>& files = updater::bench::TenThousandSmallFiles();
  FetchLoop(state, files, 10000 * 4096);
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * 10000), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fetch10000FilesOf4KiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 10,000 files into one folder: every new name is first looked for in a folder that
// grows to 10,000 entries, whatever their letter case.
void BM_Fetch10000FilesOf4KiBIntoOneFolder(benchmark::State& state) {
  static const std::vector<ServedFile> files = [] {
    std::vector<ServedFile> made;
    for (int i = 0; i < 10000; ++i) {
      made.push_back(MakeServedFile("one\\f" + std::to_string(i),
                                    updater::bench::RandomContent(4096, static_cast<unsigned>(i)),
                                    false));
    }
    return made;
  }();
  FetchLoop(state, files, 10000 * 4096);
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * 10000), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fetch10000FilesOf4KiBIntoOneFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// A check of 10,000 files of 4 KiB in 100 folders that all match: listed as the game folder
// spells them, and listed in another letter case ("SMALL\7\F7" for "small/7/f7", as in a
// folder installed by another tool), where every name is looked up without letter case.
void CheckOf10000SmallFiles(benchmark::State& state, bool other_letter_case) {
  static const auto game = [] {
    auto folder = std::make_unique<TempFolder>();
    for (int i = 0; i < 10000; ++i) {
      folder->Write("small/" + std::to_string(i % 100) + "/f" + std::to_string(i),
                    updater::bench::RandomContent(4096, static_cast<unsigned>(i)));
    }
    return folder;
  }();
  std::vector<ServedFile> listing;
  for (const ServedFile& file : updater::bench::TenThousandSmallFiles()) {
    ServedFile listed = file;
    if (other_letter_case) {
      std::transform(listed.name.begin(), listed.name.end(), listed.name.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    }
    listed.payload.clear();  // never requested: every file matches
    listing.push_back(std::move(listed));
  }
  UpdateServer server(listing);
  for (auto _ : state) {
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, Settings(*game));
    if (window.log.front() != "No update needed.") state.SkipWithError("files did not match");
  }
}

void BM_CheckOf10000SmallFilesAsSpelt(benchmark::State& state) {
  CheckOf10000SmallFiles(state, false);
}
BENCHMARK(BM_CheckOf10000SmallFilesAsSpelt)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckOf10000SmallFilesInAnotherLetterCase(benchmark::State& state) {
  CheckOf10000SmallFiles(state, true);
}
BENCHMARK(BM_CheckOf10000SmallFilesInAnotherLetterCase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The protocol alone for the same 10,000 files: requests and replies, nothing logged or written.
void BM_RoundTripsOf10000FilesOf4KiB(benchmark::State& state) {
  const std::vector<ServedFile>& files = updater::bench::TenThousandSmallFiles();
  UpdateServer server(files);
  std::vector<std::byte> payload(4096);
  for (auto _ : state) {
    updater::TcpClient connection;
    connection.SetRemoteHost("127.0.0.1");
    connection.SetRemotePort(std::to_string(server.Port()));
    connection.SetActive(true);
    for (const auto& file : files) {
      connection.Sendln(updater::protocol::kGet);
      connection.Sendln(file.name);
      if (connection.Receiveln() != updater::protocol::kPlainFile ||
          !updater::ReceiveLittleEndian32(connection) ||
          !updater::ReceiveExact(connection, payload)) {
        state.SkipWithError("dialogue failed");
        break;
      }
    }
    connection.Sendln(updater::protocol::kBye);
    connection.SetActive(false);
  }
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * 10000), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTripsOf10000FilesOf4KiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ceiling: the same bytes over loopback with no protocol, received by recv() into one buffer.
// With fresh_buffer_to_file, the buffer is new for each transfer and written to a file, as the
// fetch does; without, it is reused and nothing is written.
void RawLoopback(benchmark::State& state, bool fresh_buffer_to_file) {
  using updater::platform::ReceiveStatus;
  constexpr std::chrono::seconds kPatience{60};
  static const std::string content = updater::bench::RandomContent(kLargeFile, 1);
  auto listener = updater::platform::ListeningSocket::Listen("127.0.0.1", 0, 4);
  updater::platform::ByteBlock warm = updater::platform::AllocateBlock(kLargeFile);
  std::memset(warm.get(), 0, kLargeFile);
  TempFolder folder;
  for (auto _ : state) {
    std::thread sender([&] {
      auto connection = listener.Accept(kPatience);
      connection.SendAll(std::as_bytes(std::span(content)), kPatience);
    });
    auto client =
        updater::platform::StreamSocket::Connect({{127, 0, 0, 1}}, listener.Port(), kPatience);
    updater::platform::ByteBlock fresh =
        fresh_buffer_to_file ? updater::platform::AllocateBlock(kLargeFile) : nullptr;
    std::byte* buffer = fresh_buffer_to_file ? fresh.get() : warm.get();
    for (std::size_t got = 0; got < kLargeFile;) {
      if (!client.WaitReadable(kPatience)) break;
      const auto received = client.Receive({buffer + got, kLargeFile - got});
      if (received.status == ReceiveStatus::NotReady) continue;
      if (received.status != ReceiveStatus::Data) break;
      got += received.count;
    }
    client.Close();
    if (fresh_buffer_to_file) {
      const auto copy = folder.Path() / "copy";
      if (std::FILE* file = std::fopen(copy.string().c_str(), "wb")) {
        std::fwrite(buffer, 1, kLargeFile, file);
        std::fclose(file);
      }
      std::filesystem::remove(copy);
    }
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void BM_RawLoopback512MiBFreshBufferToFile(benchmark::State& state) {
  RawLoopback(state, true);
}
BENCHMARK(BM_RawLoopback512MiBFreshBufferToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawLoopback512MiBWarmBuffer(benchmark::State& state) {
  RawLoopback(state, false);
}
BENCHMARK(BM_RawLoopback512MiBWarmBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
