/*
 * Tests that descriptor 1 is open, then pushes bytes through write until none are left.
 */
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>

#include "platform/standard_output.h"

namespace updater::platform {

std::optional<OutputHandle> ProcessOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) return std::nullopt;
  return STDOUT_FILENO;
}

bool WriteAll(OutputHandle output, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(output, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write may take only part: with 4 of 10 bytes taken, 6 remain for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace updater::platform
