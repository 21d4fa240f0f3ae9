// The check's way into the form: every call is carried out on the window's thread, in the order
// made, and the worker waits until it is done; a log line goes straight into the form where its
// view takes lines from any thread. Once the form is detached (it is going away) calls do nothing,
// so a worker can never reach a destroyed form.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/form/ui_thread.h"
#include "update/check_window.h"

namespace updater::form {

class SharedForm;

class FormBridge : public CheckWindow {
 public:
  FormBridge(SharedForm* form, std::unique_ptr<UiThread> ui_thread,
             std::function<void(CheckOutcome)> end_process, bool log_from_any_thread = false);

  // On the window's thread, before the form goes away.
  void Detach();

  std::string HostText() override;
  long PortValue() override;
  void SetServer(std::string_view host, long port) override;
  void AppendLog(std::string_view line) override;
  void GiveBackCheckButton(std::string_view caption) override;
  void EndProcess(CheckOutcome outcome) override;

 private:
  void OnWindowThread(const std::function<void(SharedForm&)>& action);

  // Null once detached. Written on the window's thread under `form_mutex_`; read there, or under
  // `form_mutex_` by a log line that comes straight in.
  SharedForm* form_;
  std::mutex form_mutex_;
  const bool log_from_any_thread_;
  std::unique_ptr<UiThread> ui_thread_;
  std::function<void(CheckOutcome)> end_process_;
};

}  // namespace updater::form
