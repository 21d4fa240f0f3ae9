// Profile files made from a seed, each with the reads to make of it: the input of the differential
// test of the profile reader against the Windows profile call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updater::test {

struct ProfileRead {
  std::string section;
  std::string key;
  std::string fallback;
  std::size_t buffer_size = 0;
};

struct ProfileCase {
  std::string file;
  std::vector<ProfileRead> reads;
};

// `count` cases, the same for the same seed on every machine.
std::vector<ProfileCase> MakeProfileCases(std::uint64_t seed, int count);

}  // namespace updater::test
