// What signed releases cost the updater, signed against unsigned, over loopback against the
// serving peer (the same served release each time; the unsigned updater fetches the index as an
// ordinary file):
// - fetching one 512 MiB file (plain) into a fresh game folder: the SHA-256 of every byte as it
//   streams to its temporary file, and the index's fetch and check;
// - an up-to-date check of 10,000 files (1 GiB): the local index read and checked;
// - the parts alone: SHA-256 over 512 MiB, and the checks of a 10,000-file index.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/dataset.h"
#include "peer/update_server.h"
#include "platform/release_crypto.h"
#include "tests/support/recording_window.h"
#include "tests/support/signing_key.h"
#include "tests/support/temp_folder.h"
#include "update/release_index.h"
#include "update/update_check.h"

namespace {

using updater::peer::MakeServedFile;
using updater::peer::ServedFile;
using updater::peer::UpdateServer;
using updater::test::TempFolder;

const updater::test::SigningKey& Key() {
  static const updater::test::SigningKey key;
  return key;
}

struct SignedFiles {
  std::string index;
  std::vector<ServedFile> served;  // the index first
};

// A release of the given files (name, content) with its index, as a studio publishes it.
SignedFiles Publish(const std::vector<std::pair<std::string, const std::string*>>& files) {
  updater::test::IndexContents contents;
  for (const auto& [name, content] : files) contents.files.push_back({name, *content, ""});
  SignedFiles release;
  release.index = updater::test::SignedIndex(Key(), contents);
  release.served.push_back(MakeServedFile("release.index", release.index, false));
  for (const auto& [name, content] : files) {
    ServedFile file = MakeServedFile(name, *content, false);
    release.served.push_back(std::move(file));
  }
  return release;
}

updater::CheckSettings Settings(const TempFolder& folder, bool signed_check) {
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = folder.Game();
  if (signed_check) settings.release_key = Key().PublicText();
  return settings;
}

constexpr std::size_t kLargeFile = 512 << 20;

void FetchOf512MiB(benchmark::State& state, bool signed_check) {
  static const std::string content = updater::bench::RandomContent(kLargeFile, 1);
  static const SignedFiles release = Publish({{"big.pak", &content}});
  UpdateServer server(release.served);
  for (auto _ : state) {
    state.PauseTiming();
    auto game = std::make_unique<TempFolder>();
    state.ResumeTiming();
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, Settings(*game, signed_check));
    if (window.log.size() != 6 || window.log[4] != "Update complete.") {
      state.SkipWithError("fetch failed");
    }
    state.PauseTiming();
    game.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}
void BM_FetchOf512MiBUnsigned(benchmark::State& state) {
  FetchOf512MiB(state, false);
}
void BM_FetchOf512MiBSigned(benchmark::State& state) {
  FetchOf512MiB(state, true);
}

// 9,000 files of 16 KiB, 990 of 512 KiB and 10 of 40 MiB (about 1 GiB), all up to date.
struct MatchingGame {
  TempFolder folder;
  std::vector<std::string> contents;
  SignedFiles release;
  std::size_t bytes = 0;

  MatchingGame() {
    contents.reserve(10000);
    std::vector<std::pair<std::string, const std::string*>> files;
    for (int i = 0; i < 10000; ++i) {
      const std::size_t size = i < 9000 ? 16 << 10 : i < 9990 ? 512 << 10 : 40 << 20;
      contents.push_back(updater::bench::RandomContent(size, static_cast<unsigned>(i)));
      std::string name = "data\\" + std::to_string(i % 50) + "\\file" + std::to_string(i);
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      folder.Write(path, contents.back());
      files.emplace_back(std::move(name), &contents.back());
      bytes += size;
    }
    release = Publish(files);
    folder.Write("release.index", release.index);
    for (ServedFile& file : release.served) file.payload.clear();  // never requested
    contents.clear();
  }
};

void CheckOf1GiB(benchmark::State& state, bool signed_check) {
  static MatchingGame game;
  UpdateServer server(game.release.served);
  for (auto _ : state) {
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, Settings(game.folder, signed_check));
    if (window.log.front() != "No update needed.") state.SkipWithError("files did not match");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * game.bytes));
}
void BM_CheckOf1GiBUnsigned(benchmark::State& state) {
  CheckOf1GiB(state, false);
}
void BM_CheckOf1GiBSigned(benchmark::State& state) {
  CheckOf1GiB(state, true);
}

// Interleaved, so that a change in the machine's load shows in both.
BENCHMARK(BM_FetchOf512MiBUnsigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FetchOf512MiBSigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FetchOf512MiBUnsigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FetchOf512MiBSigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckOf1GiBUnsigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckOf1GiBSigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckOf1GiBUnsigned)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckOf1GiBSigned)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sha256Of512MiB(benchmark::State& state) {
  static const std::string content = updater::bench::RandomContent(kLargeFile, 1);
  for (auto _ : state) {
    updater::platform::Sha256 hash;
    for (std::size_t at = 0; at < content.size(); at += 1 << 20) {
      hash.Update(std::as_bytes(std::span(content).subspan(at, 1 << 20)));
    }
    benchmark::DoNotOptimize(hash.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}
BENCHMARK(BM_Sha256Of512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading and checking the signature of a 10,000-file index (some 1.1 MB).
void BM_ReadAndVerifyAnIndexOf10000Files(benchmark::State& state) {
  static const SignedFiles release = [] {
    static std::vector<std::string> contents;
    std::vector<std::pair<std::string, const std::string*>> files;
    contents.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      contents.push_back(std::to_string(i));
      files.emplace_back("data\\" + std::to_string(i % 50) + "\\file" + std::to_string(i),
                         &contents.back());
    }
    return Publish(files);
  }();
  for (auto _ : state) {
    const updater::IndexReading reading = updater::ReadReleaseIndex(release.index);
    if (!reading.index || !updater::RefusalOfSignature(*reading.index, Key().Public()).empty()) {
      state.SkipWithError("index refused");
    }
  }
  state.counters["index_bytes"] = static_cast<double>(release.index.size());
}
BENCHMARK(BM_ReadAndVerifyAnIndexOf10000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
