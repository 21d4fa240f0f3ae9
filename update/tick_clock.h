// A millisecond tick counter that wraps at 2^32, for the seconds shown per received file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace updater {

using TickSource = std::function<std::uint32_t()>;

inline std::uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Whole seconds between two readings, correct across one wrap of the counter.
inline std::uint32_t ElapsedSeconds(std::uint32_t start, std::uint32_t end) {
  return static_cast<std::uint32_t>(end - start) / 1000u;
}

}  // namespace updater
