// The floor for a publish: every file's checksum and SHA-256 content key, plus zlib at LEVEL over
// the files a publish tries to pack (not those compressed already, by extension), on THREADS
// threads, with nothing written. The files are read into memory first (not timed).
//
//   publish_floor FOLDER LEVEL THREADS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "common/pack.h"
#include "server/publish/source_walk.h"
#include "server/store/content_key.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: publish_floor FOLDER LEVEL THREADS\n");
    return 2;
  }
  const int level = std::stoi(argv[2]);
  const unsigned threads = static_cast<unsigned>(std::stoul(argv[3]));
  std::vector<std::string> contents;
  std::vector<bool> packable;
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    packable.push_back(!updater::server::IsPackedAlready(entry.path()));
    bytes += contents.back().size();
  }
  updater::BuildChecksumTable();
  // Every file's checksum and content key, and the packing of those a publish tries, on THREADS
  // threads, the largest first as publish takes them.
  std::vector<std::size_t> order(contents.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return contents[a].size() > contents[b].size();
  });
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> packed{0};
  std::atomic<std::uint32_t> folded{0};
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      updater::server::ContentKey key;
      for (std::size_t at = next++; at < order.size(); at = next++) {
        const auto& content = contents[order[at]];
        const auto view = std::as_bytes(std::span(content.data(), content.size()));
        folded ^= updater::FileChecksum(view);
        key.Add(view);
        folded ^= static_cast<std::uint32_t>(key.Finish().front());
        if (packable[order[at]]) packed += updater::PackPayload(view, level).size();
      }
    });
  }
  workers.clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "floor: %zu files, %llu bytes: checksum, SHA-256 and zlib level %d on %u threads (%llu bytes "
      "packed), total %.2f s [%08x]\n",
      contents.size(), static_cast<unsigned long long>(bytes), level, threads,
      static_cast<unsigned long long>(packed.load()), seconds, folded.load());
}
