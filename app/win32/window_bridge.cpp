/*
 * Funnels the check's window calls through OnWindowThread, which runs a small lambda against the
 * form on the thread that owns the window. Results come back through captured references, which
 * works because the call returns only after the lambda has run or been skipped. EndProcess is the
 * exception and goes straight to its callback.
 */
#include "app/win32/window_bridge.h"

#include "app/win32/main_window.h"

namespace updater::win32 {

WindowBridge::WindowBridge(TMainForm* form, HWND window, std::function<void()> end_process)
    : form_(form),
      window_(window),
      window_thread_(::GetWindowThreadProcessId(window, nullptr)),
      end_process_(std::move(end_process)) {}

void WindowBridge::Detach() {
  form_ = nullptr;
}

void WindowBridge::OnWindowThread(const std::function<void(TMainForm&)>& action) {
  // Already on the right thread, so the action runs directly without a message.
  if (::GetCurrentThreadId() == window_thread_) {
    if (form_ != nullptr) action(*form_);
    return;
  }
  // Runs on the window's thread, where Detach also runs: the form seen there is alive.
  std::function<void()> call = [this, &action] {
    if (form_ != nullptr) action(*form_);
  };
  // A window destroyed meanwhile makes SendMessage return without running the call.
  ::SendMessageW(window_, TMainForm::kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&call));
}

std::string WindowBridge::HostText() {
  // Stays empty when the form is detached or the window is gone, so callers cannot tell that from
  // an empty field.
  std::string host;
  OnWindowThread([&](TMainForm& form) { host = form.HostText(); });
  return host;
}

long WindowBridge::PortValue() {
  long port = 0;
  OnWindowThread([&](TMainForm& form) { port = form.PortValue(); });
  return port;
}

void WindowBridge::SetServer(std::string_view host, long port) {
  OnWindowThread([&](TMainForm& form) { form.SetServer(host, port); });
}

void WindowBridge::AppendLog(std::string_view line) {
  OnWindowThread([&](TMainForm& form) { form.AppendLog(line); });
}

void WindowBridge::GiveBackCheckButton(std::string_view caption) {
  OnWindowThread([&](TMainForm& form) { form.GiveBackCheckButton(caption); });
}

void WindowBridge::EndProcess() {
  // Runs on the caller's own thread, even after Detach; an empty function is skipped.
  if (end_process_) end_process_();
}

}  // namespace updater::win32
