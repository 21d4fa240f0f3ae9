// Changes to the log handed in by threads other than the control's, kept in order until the
// control's thread takes them. Handing in waits for no thread, only for the inbox's lock, which
// is held for a push or a swap.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace updater::win32 {

class LogInbox {
 public:
  // A line to add, or (when `drop` is not 0) a count of oldest lines to drop.
  struct Change {
    std::wstring line;
    std::size_t drop = 0;
  };

  // Any thread. True for the first change since the inbox was last emptied: the caller then wakes
  // the control's thread, once for all the changes that follow until it takes them.
  bool Hand(Change change);

  // The control's thread: gives `apply` every waiting change, and those handed in meanwhile, in
  // the order they were handed in. Called again from inside `apply` (a message handled while a
  // change is applied), it does nothing: the call under way takes them.
  void Take(const std::function<void(Change&&)>& apply);

 private:
  std::mutex mutex_;
  std::vector<Change> changes_;
  // Something waits and a wake-up is on its way; set and cleared under the mutex, read without.
  std::atomic<bool> waiting_{false};
  bool taking_ = false;  // the control's thread alone
};

}  // namespace updater::win32
