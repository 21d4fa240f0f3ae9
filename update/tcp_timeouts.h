// How long the update client waits on the server, at most, for each kind of wait.
#pragma once

#include <chrono>
#include <cstddef>

namespace updater {

struct TcpTimeouts {
  // One connection attempt, shared by every address the host name has.
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds idle_read{60'000};
  std::chrono::milliseconds line{60'000};
  // Fewer than rate_floor_bytes received in any rate_window spent waiting on the server is a
  // stall. Time between receives (reading local files, writing received ones) does not count.
  std::chrono::milliseconds rate_window{60'000};
  std::size_t rate_floor_bytes = 1024;
};

}  // namespace updater
