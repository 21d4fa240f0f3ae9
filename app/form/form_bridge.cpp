/*
 * Passes a check's calls on to the form through OnWindowThread, which hands the work to the UI
 * thread and returns once it is done, so results can come back through locals captured by
 * reference. AppendLog can skip that trip and then relies on the mutex it shares with Detach.
 * EndProcess does not touch the form.
 */
#include "app/form/form_bridge.h"

#include "app/form/shared_form.h"

namespace updater::form {

FormBridge::FormBridge(SharedForm* form, std::unique_ptr<UiThread> ui_thread,
                       std::function<void(CheckOutcome)> end_process, bool log_from_any_thread)
    : form_(form),
      log_from_any_thread_(log_from_any_thread),
      ui_thread_(std::move(ui_thread)),
      end_process_(std::move(end_process)) {}

void FormBridge::Detach() {
  // Waits for a line that is coming straight in: after this, none reaches the form.
  const std::lock_guard lock(form_mutex_);
  form_ = nullptr;
}

void FormBridge::OnWindowThread(const std::function<void(SharedForm&)>& action) {
  // Runs on the window's thread, where Detach also runs: a form seen there is alive.
  ui_thread_->RunAndWait([this, &action] {
    if (form_ != nullptr) action(*form_);
  });
}

std::string FormBridge::HostText() {
  // Stays empty when the form is detached, because the action is then skipped; PortValue gives 0
  // likewise.
  std::string host;
  OnWindowThread([&](SharedForm& form) { host = form.HostText(); });
  return host;
}

long FormBridge::PortValue() {
  long port = 0;
  OnWindowThread([&](SharedForm& form) { port = form.PortValue(); });
  return port;
}

void FormBridge::SetServer(std::string_view host, long port) {
  OnWindowThread([&](SharedForm& form) { form.SetServer(host, port); });
}

void FormBridge::AppendLog(std::string_view line) {
  if (log_from_any_thread_) {
    const std::lock_guard lock(form_mutex_);
    if (form_ != nullptr) form_->AppendLog(line);
    return;
  }
  OnWindowThread([&](SharedForm& form) { form.AppendLog(line); });
}

void FormBridge::GiveBackCheckButton(std::string_view caption) {
  OnWindowThread([&](SharedForm& form) { form.GiveBackCheckButton(caption); });
}

void FormBridge::EndProcess(CheckOutcome outcome) {
  // Called on the caller's own thread, even after Detach; with an empty function the process
  // simply goes on.
  if (end_process_) end_process_(outcome);
}

}  // namespace updater::form
