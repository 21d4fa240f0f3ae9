// The port field in Win32: an edit control with its own up and down buttons beside it, by
// the rules of app/form/port_rules.h (the arrows are the buttons and the Up and Down keys).
#pragma once

#include <string>
#include <string_view>

#include "platform/windows_api.h"

namespace updater::win32 {

class PortField {
 public:
  // Creates the field as a tab stop child of `parent`, the edit and its buttons together filling
  // the rectangle given (in pixels), the buttons as wide as the system's at `dpi`.
  void Create(HWND parent, int id, RECT bounds, HFONT font, int dpi);
  // Lays the field out again in `bounds`, in `font` (which the caller keeps alive), at `dpi`.
  void Place(RECT bounds, HFONT font, int dpi);

  HWND Handle() const { return edit_; }
  HWND Buttons() const { return buttons_; }
  // The parent's WM_NOTIFY: a press of the buttons steps the value; false when the notification
  // is not theirs.
  bool ButtonsNotified(const NMHDR& header);
  long Value();
  void SetValue(long value);
  std::string Text() const;
  void SetText(std::string_view text);
  // One step up (+1) or down (-1) from the value read.
  void Step(int steps);

 private:
  static LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
  void LeaveField();

  HWND edit_ = nullptr;
  HWND buttons_ = nullptr;
};

}  // namespace updater::win32
