// The updater's window without a toolkit: everything the window does that is not drawing or
// toolkit plumbing. Its construction applies the settings; a click starts a check on a worker
// thread and, while it runs, the button is disabled and its caption animated; the check reaches
// the form through a bridge over the toolkit's "run this on the UI thread and wait". The Qt and
// Win32 windows create the controls, draw them and pass the user's actions in. Everything here
// runs on the window's thread, but AppendLog where the view takes log lines from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/form/form_view.h"
#include "app/form/ui_thread.h"
#include "platform/profile.h"
#include "update/check_settings.h"
#include "update/check_window.h"
#include "update/transfer_progress.h"

namespace updater::form {

// Starts a check on a worker thread; false when none could be started. StartUpdateCheck unless a
// caller has reason to run it otherwise (the windowless run, tests).
using CheckStarter =
    std::function<bool(std::shared_ptr<CheckWindow> window, CheckSettings settings)>;

struct FormSetup {
  platform::Profile config;  // the game's configuration file
  // Unattended or not, the default host, folder, time limits and clock of the checks; the form
  // sets the language and where the progress goes.
  CheckSettings check;
  // Ends the process: after an unattended check, told how it ended; when the window is closed
  // while a check runs, or an unattended check could not start, as a check that failed.
  std::function<void(CheckOutcome)> end_process;
  // Gets a copy of every log line (UTF-8, whole), in order; none when empty.
  std::function<void(std::string_view)> log_copy;
  // How a check starts; StartUpdateCheck when empty.
  CheckStarter start_check;
};

// The log keeps this many lines at most: past it, the oldest lines go (the copy keeps them all).
inline constexpr std::size_t kLogLinesKept = 100'000;
// Lines dropped at once when the log is full, so that the view drops rarely.
inline constexpr std::size_t kLogLinesDroppedAtOnce = 10'000;

inline constexpr int kWaitTickMs = 500;
inline constexpr int kWaitSteps = 10;

class SharedForm {
 public:
  // Construction steps 2 to 7: the view's controls exist (step 1). The timer that calls WaitTick
  // every kWaitTickMs is the view's.
  SharedForm(FormView& view, std::unique_ptr<UiThread> ui_thread, FormSetup setup);
  ~SharedForm();
  SharedForm(const SharedForm&) = delete;
  SharedForm& operator=(const SharedForm&) = delete;

  // The user's actions, passed in by the view.
  void CheckClicked();
  void WaitTick();
  // The window is being closed: during a check, waits for a file write under way, then ends the
  // process. Returns when no check runs.
  void Closing();
  std::string PortTextAfterStep(int steps) const;

  // What a check reads and sets.
  std::string HostText() const;
  long PortValue();
  void SetServer(std::string_view host, long port);
  // On the window's thread, or on any thread where the view takes log lines from any thread.
  void AppendLog(std::string_view line);
  void GiveBackCheckButton(std::string_view caption);

  UiLanguage Language() const { return language_; }
  bool CheckRunning() const { return check_running_; }

 private:
  void ShowProgress();

  FormView& view_;
  FormSetup setup_;
  std::int32_t wait_step_ = 0;
  UiLanguage language_ = UiLanguage::Russian;
  bool check_running_ = false;
  bool button_had_focus_ = false;
  std::mutex log_mutex_;  // one line at a time, in order, from whichever thread logs it
  std::size_t log_lines_ = 0;
  std::shared_ptr<class FormBridge> bridge_;
  // Shared with the worker, which may outlive the form.
  std::shared_ptr<TransferProgress> progress_ = std::make_shared<TransferProgress>();
};

}  // namespace updater::form
