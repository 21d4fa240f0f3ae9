// The updater's only window, in plain Win32: the host field with the server list, the port field,
// the Check button and the log, at the designed positions (225 x 196 at 96 dpi, scaled with the
// screen's setting). A click starts a check on a worker thread; while it runs the button is
// disabled, its caption animated and a download's progress shown as a fill behind the caption
// (and as the button's accessible description). Everything here runs on the thread
// that created the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/win32/accessible_description.h"
#include "app/win32/port_field.h"
#include "app/win32/progress_button.h"
#include "platform/profile.h"
#include "platform/windows_api.h"
#include "update/check_session.h"
#include "update/transfer_progress.h"

namespace updater::win32 {

class WindowBridge;

struct WindowSetup {
  platform::Profile config;  // the game's configuration file
  bool unattended = false;
  std::string default_host;
  // Folder, time limits and clock of the checks; language and unattended are set by the window.
  CheckSettings check;
  // Also given every log line (the copy on standard output); may be empty.
  std::function<void(std::string_view)> log_sink;
  // Ends the process with exit code 0: after an unattended check, or when the window is closed
  // while a check runs.
  std::function<void()> end_process;
};

class TMainForm {
 public:
  // Creates the window and its controls, applies the settings and, unattended, starts the check;
  // the window is not shown yet. Null when the system cannot create a window (no display).
  static std::unique_ptr<TMainForm> Create(HINSTANCE instance, WindowSetup setup);
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  HWND Handle() const { return window_; }
  // Keyboard handling of the message loop (Tab between the controls, Enter on the focused
  // button); true when the message was taken.
  bool TranslateKeys(MSG& message);

  // What a check reads and sets; on the window's thread.
  std::string HostText() const;
  long PortValue();
  void SetServer(std::string_view host, long port);
  void AppendLog(std::string_view line);
  void GiveBackCheckButton(std::string_view caption);

  void BCheckClick();
  void WaitTimerTimer();

  UiLanguage Language() const { return language_; }
  bool CheckRunning() const { return check_running_; }
  // The Check button's progress display, for tests.
  const ProgressButton& CheckLook() const { return check_look_; }

  HWND CbHost = nullptr;
  HWND LHost = nullptr;
  PortField CsePort;
  HWND LPort = nullptr;
  HWND BCheck = nullptr;
  HWND MLog = nullptr;

  // Control identifiers, for WM_COMMAND and for tests.
  enum ControlId : int { kHostId = 100, kHostLabelId, kPortId, kPortLabelId, kCheckId, kLogId };
  static constexpr UINT_PTR kWaitTimerId = 1;
  // Runs the std::function<void()> that lparam points to (a worker's access to the window).
  static constexpr UINT kRunOnWindowThread = WM_APP + 1;

 private:
  explicit TMainForm(WindowSetup setup);
  bool Build(HINSTANCE instance);
  void SetCaption(HWND control, Msg key);
  void SizeLabelToText(HWND label);
  // The download's progress in the disabled button, read once a wait tick.
  void ShowProgress();
  void CompleteHostText();
  int Scale(int pixels) const;
  LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK HostEditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR id, DWORD_PTR self);

  WindowSetup setup_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  std::int32_t WaitStep = 0;
  UiLanguage language_ = UiLanguage::Russian;
  bool check_running_ = false;
  bool host_deleting_ = false;       // the last key in the host field deleted text: no completion
  bool button_lost_focus_ = false;   // the check began with the focus on the button
  HWND focus_to_restore_ = nullptr;  // the focused control when the window was last deactivated
  std::shared_ptr<WindowBridge> bridge_;
  ProgressButton check_look_;
  // "N of M bytes" for screen readers while a download runs.
  AccessibleDescription check_description_;
  // Published by the check's worker, which may outlive the window.
  std::shared_ptr<TransferProgress> progress_ = std::make_shared<TransferProgress>();
};

}  // namespace updater::win32
