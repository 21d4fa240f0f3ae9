// Unpacking throughput on a mixed 64 MiB file packed at level 6, and the cost of the capacity
// doubling on a file that packs a thousand to one, against one uncompress() of the right size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "bench/dataset.h"
#include "common/unpack.h"

namespace {

// The unpacked size of each input, 67,108,864 bytes; the ratios and throughput below are worked
// out from it.
constexpr std::size_t kFileSize = 64 << 20;

// compressBound gives the worst-case packed size, so the output always fits. compress2 takes size
// as the capacity and leaves the real length in it, to which the vector is then cut.
std::vector<std::byte> Pack(const std::vector<std::byte>& data, int level) {
  uLongf size = compressBound(data.size());
  std::vector<std::byte> packed(size);
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  packed.resize(size);
  return packed;
}

// Each pass unpacks a fresh stream made from the packed bytes, built while the clock is paused so
// that only UnpackStream is timed.
void UnpackLoop(benchmark::State& state, const std::vector<std::byte>& packed) {
  for (auto _ : state) {
    state.PauseTiming();
    updater::MemoryStream stream(packed);
    state.ResumeTiming();
    if (!updater::UnpackStream(stream)) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(stream.Memory());
  }
  // Counts unpacked bytes, not packed ones: 10 passes count as 640 MiB however small the input
  // was.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_UnpackMixedLevel6(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the data is made and packed once.
  static const auto packed =
      Pack(updater::bench::AsByteVector(updater::bench::MixedContent(kFileSize, 7)), 6);
  state.counters["ratio"] = static_cast<double>(kFileSize) / static_cast<double>(packed.size());
  UnpackLoop(state, packed);
}
BENCHMARK(BM_UnpackMixedLevel6)->Unit(benchmark::kMillisecond);

void BM_UnpackZerosWithDoubling(benchmark::State& state) {
  static const auto packed = Pack(std::vector<std::byte>(kFileSize), 6);
  state.counters["ratio"] = static_cast<double>(kFileSize) / static_cast<double>(packed.size());
  UnpackLoop(state, packed);
}
BENCHMARK(BM_UnpackZerosWithDoubling)->Unit(benchmark::kMillisecond);

// The baseline for the zeros case: the output size is known beforehand, so one block is enough.
// Its allocation is part of the timed work.
void BM_UncompressZerosRightCapacity(benchmark::State& state) {
  static const auto packed = Pack(std::vector<std::byte>(kFileSize), 6);
  for (auto _ : state) {
    updater::ByteBlock output = updater::AllocateBlock(kFileSize);
    // Set again on each pass, since uncompress reads it as the capacity and overwrites it with the
    // length written.
    uLongf size = kFileSize;
    uncompress(reinterpret_cast<Bytef*>(output.get()), &size,
               reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    benchmark::DoNotOptimize(output.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_UncompressZerosRightCapacity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
