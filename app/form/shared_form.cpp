#include "app/form/shared_form.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/form/form_bridge.h"
#include "app/form/port_rules.h"
#include "app/form/shown_line.h"
#include "common/checksum.h"
#include "settings/settings.h"
#include "update/display_name.h"
#include "update/messages.h"
#include "update/protocol.h"
#include "update/update_check.h"
#include "update/write_gate.h"

namespace updater::form {

SharedForm::SharedForm(FormView& view, std::unique_ptr<UiThread> ui_thread, FormSetup setup)
    : view_(view), setup_(std::move(setup)) {
  bridge_ = std::make_shared<FormBridge>(this, std::move(ui_thread), setup_.end_process,
                                         view_.TakesLogLinesFromAnyThread());
  view_.SetHostText(setup_.check.default_host);
  view_.SetPortText(PortText(protocol::kDefaultPort));

  // 2. and 3. The language.
  language_ = ReadUiLanguage(setup_.config);

  // 4. The captions.
  view_.SetTitle(Text(Msg::Title, language_));
  view_.SetHostLabel(Text(Msg::HostLabel, language_));
  view_.SetPortLabel(Text(Msg::PortLabel, language_));
  view_.SetCheckCaption(Text(Msg::CheckButton, language_));

  // 5. The server list; the host field keeps the default host. Host names show as file names do:
  // through the system's code page on Windows, as UTF-8 else Windows-1251 on Linux.
  std::vector<std::string> shown;
  for (const std::string& host : ReadServerList(setup_.config)) shown.push_back(DisplayName(host));
  view_.SetServerList(shown);

  // 6. The checksum, ready before any check.
  BuildChecksumTable();

  // 7. Unattended: the check starts before the window is first shown.
  if (setup_.check.unattended) CheckClicked();
}

SharedForm::~SharedForm() {
  bridge_->Detach();
}

void SharedForm::CheckClicked() {
  if (check_running_) return;  // one check at a time, whatever sends the click
  button_had_focus_ = view_.CheckHasFocus();
  view_.EnableCheck(false);
  check_running_ = true;
  AppendLog(Text(Msg::BeginChecking, language_));
  wait_step_ = 0;
  view_.SetCheckCaption(Text(Msg::Wait, language_));

  progress_->Clear();
  CheckSettings settings = setup_.check;
  settings.language = language_;
  settings.progress = progress_;
  const bool started = setup_.start_check ? setup_.start_check(bridge_, std::move(settings))
                                          : StartUpdateCheck(bridge_, std::move(settings));
  if (!started) {
    // No thread could be started: nothing runs, so the window goes back to idle as a check's
    // end leaves it. The log keeps its specified lines; why goes to standard error.
    std::fprintf(stderr, "Updater: no thread could be started for the check; it ends at once.\n");
    GiveBackCheckButton(Text(Msg::CheckButton, language_));
    AppendLog(Text(Msg::CheckingEnd, language_));
    if (setup_.check.unattended && setup_.end_process) setup_.end_process(CheckOutcome::Failed);
  }
}

void SharedForm::WaitTick() {
  if (!check_running_) return;
  std::string caption(Text(Msg::Wait, language_));
  for (int i = 0; i < wait_step_; ++i) caption = "." + caption + ".";
  view_.SetCheckCaption(caption);
  if (++wait_step_ == kWaitSteps) wait_step_ = 0;
  ShowProgress();
}

void SharedForm::ShowProgress() {
  // Read once a tick: the worker publishes without handing anything over.
  const TransferProgress::Snapshot now = progress_->Read();
  if (!now.active) {
    view_.ShowCheckProgress(0, 0, {});
    return;
  }
  view_.ShowCheckProgress(now.received, now.total,
                          ProgressText(language_, now.received, now.total));
}

void SharedForm::Closing() {
  if (check_running_ && setup_.end_process) {
    // The check is not waited for; only a file write under way is, so that no file is left half
    // written or a temporary file behind.
    std::lock_guard no_write_under_way(FileWriteGate());
    setup_.end_process(CheckOutcome::Failed);
  }
}

std::string SharedForm::PortTextAfterStep(int steps) const {
  return SteppedPortText(view_.PortText(), steps);
}

std::string SharedForm::HostText() const {
  return view_.HostText();
}

long SharedForm::PortValue() {
  const PortReading reading = ReadPort(view_.PortText());
  if (reading.replacement) view_.SetPortText(*reading.replacement);
  return reading.value;
}

void SharedForm::SetServer(std::string_view host, long port) {
  view_.SetHostText(host);
  view_.SetPortText(PortText(port));
}

void SharedForm::AppendLog(std::string_view line) {
  const std::lock_guard lock(log_mutex_);
  if (log_lines_ == kLogLinesKept) {
    view_.DropOldestLogLines(kLogLinesDroppedAtOnce);
    log_lines_ -= kLogLinesDroppedAtOnce;
  }
  view_.AppendLogLine(ShownLine(line));
  ++log_lines_;
  if (setup_.log_copy) setup_.log_copy(line);
}

void SharedForm::GiveBackCheckButton(std::string_view caption) {
  view_.ShowCheckProgress(0, 0, {});
  view_.EnableCheck(true);
  view_.SetCheckCaption(caption);
  check_running_ = false;
  if (button_had_focus_) view_.GiveFocusBackToCheck();
  button_had_focus_ = false;
}

}  // namespace updater::form
