/*
 * Queues changes under a lock and applies them in batches with the lock released.
 */
#include "app/win32/log_inbox.h"

#include <utility>

namespace updater::win32 {

bool LogInbox::Hand(Change change) {
  const std::lock_guard lock(mutex_);
  changes_.push_back(std::move(change));
  return !waiting_.exchange(true);
}

void LogInbox::Take(const std::function<void(Change&&)>& apply) {
  if (taking_ || !waiting_.load()) return;
  taking_ = true;
  for (;;) {
    std::vector<Change> taken;
    {
      const std::lock_guard lock(mutex_);
      if (changes_.empty()) {
        // Cleared under the lock that saw the list empty, so a change handed in next asks for a
        // new wake-up.
        waiting_ = false;
        break;
      }
      taken.swap(changes_);
    }
    for (Change& change : taken) apply(std::move(change));
  }
  taking_ = false;
}

}  // namespace updater::win32
