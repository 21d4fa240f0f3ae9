/*
 * Turns each window call into a closure that OnWindowThread either runs directly or queues to the
 * window's thread and waits for. Results come back through locals captured by reference, which
 * stay alive because the caller is blocked meanwhile. The mutex guards form_ while it is tested
 * and the call is posted.
 */
#include "app/qt/check_bridge.h"

#include <QThread>
#include <future>

#include "app/qt/main_form.h"

namespace updater {

CheckBridge::CheckBridge(TMainForm* form, std::function<void()> end_process)
    : form_(form), end_process_(std::move(end_process)) {}

void CheckBridge::Detach() {
  std::lock_guard lock(mutex_);
  form_ = nullptr;
}

bool CheckBridge::OnWindowThread(const std::function<void(TMainForm&)>& action) {
  std::future<void> done;
  {
    std::lock_guard lock(mutex_);
    if (form_ == nullptr) return false;
    if (QThread::currentThread() == form_->thread()) {
      // Runs with the mutex held, so an action must not call back into the bridge.
      action(*form_);
      return true;
    }
    // The promise lives in the queued call: when the window is destroyed first, the call is
    // dropped unrun, the promise with it, and the wait below ends.
    auto promise = std::make_shared<std::promise<void>>();
    done = promise->get_future();
    TMainForm* form = form_;
    QMetaObject::invokeMethod(
        form_,
        [form, &action, promise] {
          action(*form);
          promise->set_value();
        },
        Qt::QueuedConnection);
  }
  try {
    // Waits with the mutex released; otherwise Detach on the window's thread would block, and the
    // queued call could never run.
    done.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

std::string CheckBridge::HostText() {
  // Stays empty when the window is gone.
  std::string host;
  OnWindowThread([&](TMainForm& form) { host = form.HostText(); });
  return host;
}

long CheckBridge::PortValue() {
  long port = 0;
  OnWindowThread([&](TMainForm& form) { port = form.PortValue(); });
  return port;
}

void CheckBridge::SetServer(std::string_view host, long port) {
  OnWindowThread([&](TMainForm& form) { form.SetServer(host, port); });
}

void CheckBridge::AppendLog(std::string_view line) {
  OnWindowThread([&](TMainForm& form) { form.AppendLog(line); });
}

void CheckBridge::GiveBackCheckButton(std::string_view caption) {
  OnWindowThread([&](TMainForm& form) { form.GiveBackCheckButton(caption); });
}

void CheckBridge::EndProcess() {
  // Runs on the calling thread and needs no window, so it works after Detach too.
  if (end_process_) end_process_();
}

}  // namespace updater
