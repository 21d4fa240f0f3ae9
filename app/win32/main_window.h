// The updater's only window, in plain Win32: the host field with the server list, the port field,
// the Check button and the log, at the designed positions (225 x 196 at 96 dpi, scaled with the
// setting of the screen it is on, and laid out again when it moves to a screen of another). What it
// does lives in the shared form (app/form/shared_form.h); this view creates the controls, draws the
// download's fill behind the disabled button's caption, answers screen readers and passes the
// user's actions to the form. Everything here runs on the thread that created the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/form/form_view.h"
#include "app/form/shared_form.h"
#include "app/form/window_layout.h"
#include "app/win32/accessible_description.h"
#include "app/win32/log_view.h"
#include "app/win32/port_field.h"
#include "app/win32/progress_button.h"
#include "platform/windows_api.h"

namespace updater::win32 {

class MainWindow : private form::FormView {
 public:
  // Creates the window and its controls, applies the settings and, unattended, starts the check;
  // the window is not shown yet. Null when the system cannot create a window (no display).
  static std::unique_ptr<MainWindow> Create(HINSTANCE instance, form::FormSetup setup);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND Handle() const { return window_; }
  // Keyboard handling of the message loop (Tab between the controls, Enter on the focused
  // button); true when the message was taken.
  bool TranslateKeys(MSG& message);

  // What the window does, behind the controls; on the window's thread.
  form::SharedForm& Form() { return *form_; }
  const form::SharedForm& Form() const { return *form_; }

  void BCheckClick() { form_->CheckClicked(); }
  void WaitTimerTimer() { form_->WaitTick(); }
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
  MainWindow() = default;
  bool Build(HINSTANCE instance, form::FormSetup setup);
  void SizeLabelToText(HWND label);
  void CompleteHostText();

  // The shared form's view of the controls.
  void SetTitle(std::string_view text) override;
  void SetHostLabel(std::string_view text) override;
  void SetPortLabel(std::string_view text) override;
  void SetServerList(std::span<const std::string> hosts) override;
  std::string HostText() const override;
  void SetHostText(std::string_view text) override;
  std::string PortText() const override;
  void SetPortText(std::string_view text) override;
  void SetCheckCaption(std::string_view text) override;
  void EnableCheck(bool enabled) override;
  bool CheckHasFocus() const override;
  void GiveFocusBackToCheck() override;
  void ShowCheckProgress(std::uint32_t received, std::uint32_t total,
                         std::string_view description) override;
  void AppendLogLine(std::string_view line) override;
  void DropOldestLogLines(std::size_t count) override;
  bool TakesLogLinesFromAnyThread() const override { return true; }
  // The layout at the window's setting, dpi_: the font, every control's place, the icons.
  static HFONT MakeFont(int dpi);
  RECT Bounds(form::Place place) const;
  void LayOut();
  void SetIcons();
  // WM_DPICHANGED: the window moved to a screen of another setting, or the setting changed.
  void ChangeDpi(int dpi, const RECT& suggested);
  LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK HostEditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR id, DWORD_PTR self);

  HWND window_ = nullptr;
  HWND host_edit_ = nullptr;  // the host field's own edit part
  HFONT font_ = nullptr;      // at dpi_
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  int dpi_ = 96;
  bool host_deleting_ = false;       // the last key in the host field deleted text: no completion
  HWND focus_to_restore_ = nullptr;  // the focused control when the window was last deactivated
  ProgressButton check_look_;
  // "N of M bytes" for screen readers while a download runs.
  AccessibleDescription check_description_;
  LogView log_;
  std::unique_ptr<form::SharedForm> form_;
};

// "Run this on the window's thread and wait", over SendMessage: a window destroyed meanwhile
// makes SendMessage return without running the call.
class Win32UiThread : public form::UiThread {
 public:
  explicit Win32UiThread(HWND window)
      : window_(window), window_thread_(::GetWindowThreadProcessId(window, nullptr)) {}
  bool RunAndWait(const std::function<void()>& action) override;

 private:
  HWND window_;
  DWORD window_thread_;
};

}  // namespace updater::win32
