// A control's accessible description, set by the window: a screen reader that asks the control
// for its accessible object (WM_GETOBJECT) gets the system's own object for it, with this
// description in place of the system's. The Check button carries the download's progress this
// way, as its caption must stay the animated "Wait".
//
// The window's thread answers for the object, so that thread must be in a single-threaded COM
// apartment (see ComApartment); without one the control keeps the system's object.
#pragma once

#include <memory>
#include <string>

#include "platform/windows_api.h"

namespace updater::win32 {

// COM on the calling thread, as a single-threaded apartment, for this object's lifetime.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_ = false;
};

class AccessibleDescription {
 public:
  AccessibleDescription() = default;
  ~AccessibleDescription();
  AccessibleDescription(const AccessibleDescription&) = delete;
  AccessibleDescription& operator=(const AccessibleDescription&) = delete;

  // Answers for `control` from now on (a subclass of the control's window).
  void Attach(HWND control);
  // An empty text gives the system's description back. Tells listeners when it changed.
  void Set(std::wstring text);
  const std::wstring& Text() const { return *text_; }

 private:
  static LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR self);
  HWND control_ = nullptr;
  // Shared with the objects handed out, which a reader may hold after the window is gone.
  std::shared_ptr<std::wstring> text_ = std::make_shared<std::wstring>();
};

}  // namespace updater::win32
