/*
 * Gives a screen reader the log's own name, value, role and state, and leaves questions about
 * children to the base class. The value is fetched from the control by message at each call, so no
 * copy is kept here.
 */
#include "app/win32/log_accessible.h"

#include <cstddef>
#include <string>

namespace updater::win32 {

HRESULT STDMETHODCALLTYPE LogAccessible::get_accName(VARIANT child, BSTR* name) {
  if (!IsSelf(child)) return ForwardingAccessible::get_accName(child, name);
  if (name == nullptr) return E_POINTER;
  *name = nullptr;  // no label names the log
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE LogAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (!IsSelf(child)) return ForwardingAccessible::get_accValue(child, value);
  // The window may be gone while a reader still holds this object: then the text is empty.
  const auto length = static_cast<std::size_t>(::SendMessageW(log_, WM_GETTEXTLENGTH, 0, 0));
  // WM_GETTEXT counts the terminator in the buffer's size: a length of 3 needs room for 4, and the
  // 3 it returns then trims the terminator off.
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::SendMessageW(log_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return CopyToBstr(text, value);
}

HRESULT STDMETHODCALLTYPE LogAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (!IsSelf(child)) return ForwardingAccessible::get_accRole(child, role);
  if (role == nullptr) return E_POINTER;
  role->vt = VT_I4;
  role->lVal = ROLE_SYSTEM_TEXT;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LogAccessible::get_accState(VARIANT child, VARIANT* state) {
  const HRESULT result = ForwardingAccessible::get_accState(child, state);
  if (result == S_OK && IsSelf(child) && state->vt == VT_I4) {
    state->lVal |= STATE_SYSTEM_READONLY;
  }
  return result;
}

}  // namespace updater::win32
