// The one error the store's readers and writers throw: its text names the file, the release or the
// channel, and the system's reason where there is one.
#pragma once

#include <stdexcept>
#include <string>

namespace updater::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `what`, then the text of errno.
std::string SystemError(const std::string& what);

// A StoreError saying SystemError(what), with errno left as it was, for callers that tell
// reasons apart.
StoreError SystemStoreError(const std::string& what);

}  // namespace updater::server
