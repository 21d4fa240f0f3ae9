/*
 * Wraps the system's accessible object for a control so that a subclass can change single answers.
 * AnswerGetObject creates the system's object, has the caller's wrap function put a
 * ForwardingAccessible around it, and turns that into the result of WM_GETOBJECT. From then on a
 * reader's references keep the wrapper alive, and the wrapper keeps the system's object alive
 * until its last Release.
 */
#include "app/win32/forwarding_accessible.h"

namespace updater::win32 {

bool IsSelf(const VARIANT& child) {
  // CHILDID_SELF is 0, so the type is checked first: a VARIANT of another type does not count as
  // the object itself, whatever its value bits are.
  return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

HRESULT CopyToBstr(std::wstring_view text, BSTR* out) {
  // The length is passed on because a string_view need not end in a null. The BSTR belongs to the
  // caller, who frees it with SysFreeString; an empty text still gives an allocated BSTR, not
  // null.
  if (out == nullptr) return E_POINTER;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ForwardingAccessible::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  // These three must lead to the wrapper itself. If they went to the system's object, the reader
  // would get past the subclass's overrides.
  if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
    *object = static_cast<IAccessible*>(this);
    // Each pointer given out through QueryInterface carries a reference that the receiver must
    // release.
    AddRef();
    return S_OK;
  }
  return system_->QueryInterface(id, object);
}

ULONG ForwardingAccessible::AddRef() {
  return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

ULONG ForwardingAccessible::Release() {
  // The decision uses the value the decrement returned, not a second read of references_: another
  // thread may have released in between, and after the delete the member is gone.
  const LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;  // COM: the last reference owns the object
  return static_cast<ULONG>(left);
}

HRESULT ForwardingAccessible::GetTypeInfoCount(UINT* count) {
  return system_->GetTypeInfoCount(count);
}
HRESULT ForwardingAccessible::GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) {
  return system_->GetTypeInfo(index, locale, info);
}
HRESULT ForwardingAccessible::GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) {
  return system_->GetIDsOfNames(id, names, count, locale, ids);
}
HRESULT ForwardingAccessible::Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* wrong_argument) {
  return system_->Invoke(member, id, locale, flags, parameters, result, exception, wrong_argument);
}

// From here on arguments and results pass through untouched, so null out pointers and unknown
// children get whatever answer the system's object gives.
HRESULT ForwardingAccessible::get_accParent(IDispatch** parent) {
  return system_->get_accParent(parent);
}
HRESULT ForwardingAccessible::get_accChildCount(long* count) {
  return system_->get_accChildCount(count);
}
HRESULT ForwardingAccessible::get_accChild(VARIANT child, IDispatch** object) {
  return system_->get_accChild(child, object);
}
HRESULT ForwardingAccessible::get_accName(VARIANT child, BSTR* name) {
  return system_->get_accName(child, name);
}
HRESULT ForwardingAccessible::get_accValue(VARIANT child, BSTR* value) {
  return system_->get_accValue(child, value);
}
// A subclass that overrides this can still call it for the cases it leaves to the system, as
// DescribedAccessible does.
HRESULT ForwardingAccessible::get_accDescription(VARIANT child, BSTR* description) {
  return system_->get_accDescription(child, description);
}
HRESULT ForwardingAccessible::get_accRole(VARIANT child, VARIANT* role) {
  return system_->get_accRole(child, role);
}
HRESULT ForwardingAccessible::get_accState(VARIANT child, VARIANT* state) {
  return system_->get_accState(child, state);
}
HRESULT ForwardingAccessible::get_accHelp(VARIANT child, BSTR* help) {
  return system_->get_accHelp(child, help);
}
HRESULT ForwardingAccessible::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) {
  return system_->get_accHelpTopic(file, child, topic);
}
HRESULT ForwardingAccessible::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
  return system_->get_accKeyboardShortcut(child, shortcut);
}
HRESULT ForwardingAccessible::get_accFocus(VARIANT* child) {
  return system_->get_accFocus(child);
}
HRESULT ForwardingAccessible::get_accSelection(VARIANT* children) {
  return system_->get_accSelection(children);
}
HRESULT ForwardingAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  return system_->get_accDefaultAction(child, action);
}
HRESULT ForwardingAccessible::accSelect(long how, VARIANT child) {
  return system_->accSelect(how, child);
}
HRESULT ForwardingAccessible::accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) {
  return system_->accLocation(left, top, width, height, child);
}
HRESULT ForwardingAccessible::accNavigate(long direction, VARIANT start, VARIANT* end) {
  return system_->accNavigate(direction, start, end);
}
HRESULT ForwardingAccessible::accHitTest(long left, long top, VARIANT* child) {
  return system_->accHitTest(left, top, child);
}
HRESULT ForwardingAccessible::accDoDefaultAction(VARIANT child) {
  return system_->accDoDefaultAction(child);
}
HRESULT ForwardingAccessible::put_accName(VARIANT child, BSTR name) {
  return system_->put_accName(child, name);
}
HRESULT ForwardingAccessible::put_accValue(VARIANT child, BSTR value) {
  return system_->put_accValue(child, value);
}

// OBJID_CLIENT is -4, so a 64-bit lparam may hold 0x00000000FFFFFFFC or 0xFFFFFFFFFFFFFFFC; cut to
// a LONG, both compare equal to it.
LRESULT AnswerGetObject(HWND control, WPARAM wparam, LPARAM lparam,
                        const std::function<ForwardingAccessible*(IAccessible* system)>& wrap) {
  // The object id travels in the low 32 bits, sign-extended or not depending on the sender.
  if (static_cast<LONG>(lparam) != OBJID_CLIENT) return 0;
  IAccessible* system = nullptr;
  if (FAILED(::CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&system)))) {
    return 0;
  }
  // The wrapper now owns the reference in system, so that pointer must not be released here. It
  // starts with a count of one, which belongs to this function.
  ForwardingAccessible* wrapped = wrap(system);
  // wparam goes through unchanged, as LresultFromObject needs the value that came with the
  // message.
  const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wparam, wrapped);
  wrapped->Release();  // the result holds its own reference
  // LresultFromObject reports failure as a negative error code. Turning it into 0 makes the caller
  // pass the message on instead of returning the error as if it were an object.
  return result > 0 ? result : 0;
}

}  // namespace updater::win32
