// The millisecond tick counter behind the seconds shown per received file; it wraps at 2^32.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/tick.h"

namespace updater {

using TickSource = std::function<std::uint32_t()>;

inline std::uint32_t DefaultTickSource() {
  return platform::TickCount();
}

// Whole seconds between two readings, correct across one wrap of the counter.
inline std::uint32_t ElapsedSeconds(std::uint32_t start, std::uint32_t end) {
  return static_cast<std::uint32_t>(end - start) / 1000u;
}

}  // namespace updater
