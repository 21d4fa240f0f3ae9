// A millisecond tick counter that wraps at 2^32 (the system's uptime in milliseconds, or any
// monotonic clock): only differences between two readings mean anything.
#pragma once

#include <cstdint>

namespace updater::platform {

std::uint32_t TickCount();

}  // namespace updater::platform
