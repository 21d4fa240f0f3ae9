// The one step that each toolkit gives the shared form: run this on the window's thread and wait
// for it. A check's worker reaches the window only through it.
#pragma once

#include <functional>

namespace updater::form {

class UiThread {
 public:
  virtual ~UiThread() = default;

  // Runs `action` on the window's thread (at once when called there) and returns when it is done.
  // False, without running it, when the window has gone. Calls run in the order made.
  virtual bool RunAndWait(const std::function<void()>& action) = 0;
};

}  // namespace updater::form
