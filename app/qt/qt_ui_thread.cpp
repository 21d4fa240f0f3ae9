#include "app/qt/qt_ui_thread.h"

#include <QThread>
#include <future>

namespace updater {

QtUiThread::QtUiThread(QObject* window) : window_(std::make_shared<Window>(window)) {}

void QtUiThread::Window::Closed() {
  std::lock_guard lock(mutex_);
  window_ = nullptr;
}

bool QtUiThread::RunAndWait(const std::function<void()>& action) {
  std::future<void> done;
  {
    std::unique_lock lock(window_->mutex_);
    QObject* const window = window_->window_;
    if (window == nullptr) return false;
    if (QThread::currentThread() == window->thread()) {
      lock.unlock();
      action();
      return true;
    }
    // The promise lives in the queued call: when the window is destroyed first, the call is
    // dropped unrun, the promise with it, and the wait below ends.
    auto promise = std::make_shared<std::promise<void>>();
    done = promise->get_future();
    QMetaObject::invokeMethod(
        window,
        [&action, promise] {
          action();
          promise->set_value();
        },
        Qt::QueuedConnection);
  }
  try {
    done.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace updater
