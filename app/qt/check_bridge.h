// The check's way into the window: every call is carried out on the window's thread, in the order
// made, and the worker waits until it is done. Once the window is gone (or detached) calls do
// nothing, so a worker can never reach a destroyed window.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <mutex>

#include "update/check_window.h"

namespace updater {

class TMainForm;

class CheckBridge : public CheckWindow {
 public:
  CheckBridge(TMainForm* form, std::function<void()> end_process);

  // From the window's thread, before the window goes away.
  void Detach();

  std::string HostText() override;
  long PortValue() override;
  void SetServer(std::string_view host, long port) override;
  void AppendLog(std::string_view line) override;
  void GiveBackCheckButton(std::string_view caption) override;
  void EndProcess() override;

 private:
  // Runs `action` on the window's thread and waits for it; false when the window is gone.
  bool OnWindowThread(const std::function<void(TMainForm&)>& action);

  std::mutex mutex_;
  TMainForm* form_;  // null once detached
  std::function<void()> end_process_;
};

}  // namespace updater
