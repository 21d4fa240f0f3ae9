// The check's way into the Win32 window: each call is sent to the window's thread with
// SendMessage, carried out there in the order made while the worker waits. Once the window is
// gone the calls do nothing, so a worker can never reach a destroyed window.
#pragma once

#include <functional>

#include "platform/windows_api.h"
#include "update/check_window.h"

namespace updater::win32 {

class TMainForm;

class WindowBridge : public CheckWindow {
 public:
  WindowBridge(TMainForm* form, HWND window, std::function<void()> end_process);

  // From the window's thread, before the window goes away.
  void Detach();

  std::string HostText() override;
  long PortValue() override;
  void SetServer(std::string_view host, long port) override;
  void AppendLog(std::string_view line) override;
  void GiveBackCheckButton(std::string_view caption) override;
  void EndProcess() override;

 private:
  void OnWindowThread(const std::function<void(TMainForm&)>& action);

  TMainForm* form_;  // null once detached; read and written on the window's thread only
  HWND window_;
  DWORD window_thread_;
  std::function<void()> end_process_;
};

}  // namespace updater::win32
