/*
 * Reads the system's uptime counter, which wraps after about 49.7 days.
 */
#include "platform/tick.h"
#include "platform/windows_api.h"

namespace updater::platform {

std::uint32_t TickCount() {
  return ::GetTickCount();
}

}  // namespace updater::platform
