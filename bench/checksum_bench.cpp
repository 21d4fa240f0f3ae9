// Checksum throughput: every kernel against zlib's crc32(), in cache and from memory; and the
// whole-file checksum reading a 1 GiB file from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/dataset.h"
#include "common/checksum.h"
#include "common/file_checksum.h"
#include "tests/support/temp_folder.h"

namespace {

using updater::ChecksumKernel;

// The fixed seed gives every kernel and zlib the same bytes for a given size, so their figures
// compare directly.
std::vector<std::byte> RandomBytes(std::size_t size) {
  return updater::bench::AsByteVector(updater::bench::RandomContent(size, 42));
}

void BM_Kernel(benchmark::State& state, const ChecksumKernel* kernel) {
  // Checked before the data is built, because calling a kernel the processor lacks could stop the
  // whole run with an illegal instruction.
  if (!kernel->supported) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kernel->extend(0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 64 KiB is the in-cache case and 64 MiB the from-memory one, the same two sizes the kernels get.
BENCHMARK(BM_ZlibCrc32)->Arg(64 << 10)->Arg(64 << 20);

void BM_WholeFileFromPageCache(benchmark::State& state) {
  updater::test::TempFolder folder;
  constexpr std::size_t kFileSize = std::size_t{1} << 30;
  {
    // Scoped so that this 64 MiB block is freed before timing starts.
    const auto block = RandomBytes(64 << 20);
    const int fd = ::open((folder.Path() / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    // Sixteen blocks of 64 MiB make up the 1 GiB; the size must stay a multiple of the block, or
    // the file would come out larger than the byte count reported.
    for (std::size_t written = 0; written < kFileSize; written += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        state.SkipWithError("cannot write the test file");
      }
    }
    ::close(fd);
  }
  const auto game = folder.Game();
  // Opens the file anew on each call, so the timed figure includes the open as well as the
  // reading.
  auto checksum = [&] { return updater::ChecksumOfFile(*game->OpenForReading("big.bin")); };
  benchmark::DoNotOptimize(checksum());  // into the cache
  for (auto _ : state) benchmark::DoNotOptimize(checksum());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_WholeFileFromPageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

// The initialiser runs before main, so the kernels are registered by the time the benchmarks
// start. Each registration keeps the address of its kernel, so the elements of ChecksumKernels()
// have to stay in place until the runs are over.
const bool kRegistered = [] {
  for (const auto& kernel : updater::ChecksumKernels()) {
    benchmark::RegisterBenchmark(("BM_Kernel/" + std::string(kernel.name)).c_str(), BM_Kernel,
                                 &kernel)
        ->Arg(64 << 10)
        ->Arg(64 << 20);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
