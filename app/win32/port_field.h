// The port field: an edit control with its own up and down buttons inside its border. Its text may
// hold anything while the user types; reading the value converts it by the field's rule (text
// that is no whole number reads as the minimum and is replaced by it), and reading does not clamp.
// Setting the value, the arrows (buttons and keys) and leaving the field clamp to 0 ... 65535.
#pragma once

#include "platform/windows_api.h"

namespace updater::win32 {

class PortField {
 public:
  // Creates the field as a tab stop child of `parent` at the rectangle given (in pixels).
  void Create(HWND parent, int id, RECT bounds, HFONT font);

  HWND Handle() const { return edit_; }
  long Value();
  void SetValue(long value);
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
