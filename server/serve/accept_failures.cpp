/*
 * Limits the log lines for failed accepts: failures at 0, 0.4 and 1.1 s give a line, nothing, then
 * a line that counts 1 more.
 */
#include "server/serve/accept_failures.h"

namespace updater::server {

std::optional<std::string> AcceptFailures::Failed(std::string_view reason, Clock::time_point now) {
  if (logged_at_ && now - *logged_at_ < kAcceptLogInterval) {
    ++unlogged_;
    return std::nullopt;
  }
  std::string line = "accept failed: " + std::string(reason);
  if (unlogged_ > 0) {
    line += " (and " + std::to_string(unlogged_) + " more since the last such line)";
  }
  logged_at_ = now;
  unlogged_ = 0;
  return line;
}

}  // namespace updater::server
