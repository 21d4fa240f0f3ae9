// The floor for a publish: every file's checksum at memory speed plus zlib at LEVEL on THREADS
// threads over the files a publish tries to pack (not those compressed already, by extension),
// with nothing written. The files are read into memory first (not timed).
//
//   publish_floor FOLDER LEVEL THREADS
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
  auto start = std::chrono::steady_clock::now();
  std::uint32_t folded = 0;
  for (const auto& content : contents) {
    folded ^= updater::FileChecksum(std::as_bytes(std::span(content.data(), content.size())));
  }
  const double checksum_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> packed{0};
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < contents.size(); at = next++) {
        if (!packable[at]) continue;
        const auto& content = contents[at];
        packed +=
            updater::PackPayload(std::as_bytes(std::span(content.data(), content.size())), level)
                .size();
      }
    });
  }
  workers.clear();
  const double pack_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "floor: %zu files, %llu bytes: checksum %.2f s, zlib level %d on %u threads %.2f s "
      "(%llu bytes packed), total %.2f s [%08x]\n",
      contents.size(), static_cast<unsigned long long>(bytes), checksum_seconds, level, threads,
      pack_seconds, static_cast<unsigned long long>(packed.load()), checksum_seconds + pack_seconds,
      folded);
}
