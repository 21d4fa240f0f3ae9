// Test data for the benchmarks: file contents that look like a game's (random, repetitive text,
// zeros), and folders of many files.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "peer/update_server.h"

namespace updater::bench {

inline std::string MixedContent(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 random(seed);
  const char* words[] = {"texture ", "model ", "sound ", "level ", "script ", "shader "};
  for (std::size_t block = 0; block < size; block += 4096) {
    const int kind = static_cast<int>(random() % 3);
    const std::size_t end = std::min(size, block + 4096);
    for (std::size_t i = block; i < end; ++i) {
      if (kind == 0) {
        data[i] = static_cast<char>(random());
      } else if (kind == 1) {
        const char* word = words[(i / 8) % 6];
        data[i] = word[i % std::strlen(word)];
      }
    }
  }
  return data;
}

inline std::string RandomContent(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  return data;
}

// The same bytes as a vector, for code that takes std::byte blocks.
inline std::vector<std::byte> AsByteVector(const std::string& content) {
  const auto bytes = std::as_bytes(std::span(content));
  return {bytes.begin(), bytes.end()};
}

// 10,000 files of 4 KiB in 100 folders, as a server lists and sends them (plain).
inline const std::vector<peer::ServedFile>& TenThousandSmallFiles() {
  static const std::vector<peer::ServedFile> files = [] {
    std::vector<peer::ServedFile> made;
    for (int i = 0; i < 10000; ++i) {
      made.push_back(
          peer::MakeServedFile("small\\" + std::to_string(i % 100) + "\\f" + std::to_string(i),
                               RandomContent(4096, static_cast<std::uint64_t>(i)), false));
    }
    return made;
  }();
  return files;
}

}  // namespace updater::bench
