/*
 * Turns errno into error text, so call these straight after the failing system call, before
 * anything else can change errno.
 */
#include "server/store/store_error.h"

#include <cerrno>
#include <cstring>

namespace updater::server {

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

StoreError SystemStoreError(const std::string& what) {
  // Building the message may itself change errno.
  const int reason = errno;
  StoreError error(SystemError(what));
  errno = reason;
  return error;
}

}  // namespace updater::server
