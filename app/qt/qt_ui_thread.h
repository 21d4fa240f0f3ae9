// "Run this on the window's thread and wait", over Qt's queued calls. Once the window has said it
// is going (Closed), calls return at once without running.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>

#include "app/form/ui_thread.h"

namespace updater {

class QtUiThread : public form::UiThread {
 public:
  // Calls run on `window`'s thread.
  explicit QtUiThread(QObject* window);

  // Shared with the window, which closes it before it goes away.
  class Window {
   public:
    explicit Window(QObject* window) : window_(window) {}
    void Closed();

   private:
    friend class QtUiThread;
    std::mutex mutex_;
    QObject* window_;  // null once closed
  };
  std::shared_ptr<Window> window() const { return window_; }

  bool RunAndWait(const std::function<void()>& action) override;

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace updater
