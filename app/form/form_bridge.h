// The check's way into the form: every call is carried out on the window's thread, in the order
// made, and the worker waits until it is done. Once the form is detached (it is going away) calls
// do nothing, so a worker can never reach a destroyed form.
#pragma once

#include <functional>
#include <memory>

#include "app/form/ui_thread.h"
#include "update/check_window.h"

namespace updater::form {

class MainForm;

class FormBridge : public CheckWindow {
 public:
  FormBridge(MainForm* form, std::unique_ptr<UiThread> ui_thread,
             std::function<void()> end_process);

  // On the window's thread, before the form goes away.
  void Detach();

  std::string HostText() override;
  long PortValue() override;
  void SetServer(std::string_view host, long port) override;
  void AppendLog(std::string_view line) override;
  void GiveBackCheckButton(std::string_view caption) override;
  void EndProcess() override;

 private:
  void OnWindowThread(const std::function<void(MainForm&)>& action);

  MainForm* form_;  // null once detached; read and written on the window's thread only
  std::unique_ptr<UiThread> ui_thread_;
  std::function<void()> end_process_;
};

}  // namespace updater::form
