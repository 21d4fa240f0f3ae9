// The log as a screen reader reads it: as it reads an edit control, a read-only text field whose
// value is the whole text. The system's object for a control of its own class is a plain client
// area; this one is made from it and answers the rest as the system's does.
#pragma once

#include "app/win32/forwarding_accessible.h"
#include "platform/windows_api.h"

namespace updater::win32 {

class LogAccessible final : public ForwardingAccessible {
 public:
  // Takes over the caller's reference to `system`; `log` is the control, asked for its text.
  LogAccessible(IAccessible* system, HWND log) : ForwardingAccessible(system), log_(log) {}

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;

 private:
  ~LogAccessible() override = default;
  HWND log_;
};

}  // namespace updater::win32
