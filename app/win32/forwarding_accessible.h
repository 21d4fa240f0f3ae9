// A control's accessible object made from the system's own: a subclass replaces the answers it
// changes (a description, a role), and every other call goes through to the system's object.
#pragma once

#include "platform/windows_api.h"
// After the Windows headers, which it needs.
#include <oleacc.h>

#include <functional>
#include <memory>
#include <string_view>

namespace updater::win32 {

// Whether a call is about the object itself rather than one of its children.
bool IsSelf(const VARIANT& child);

class ForwardingAccessible : public IAccessible {
 public:
  ForwardingAccessible(const ForwardingAccessible&) = delete;
  ForwardingAccessible& operator=(const ForwardingAccessible&) = delete;

  // IUnknown. Interfaces other than IUnknown, IDispatch and IAccessible are the system object's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* wrong_argument) override;

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(long how, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

 protected:
  // Takes over the caller's reference to `system`; starts with one reference of its own.
  explicit ForwardingAccessible(IAccessible* system) : system_(system) {}
  virtual ~ForwardingAccessible() = default;
  IAccessible& System() const { return *system_; }

 private:
  struct ReleaseCom {
    void operator()(IUnknown* object) const { object->Release(); }
  };
  LONG references_ = 1;
  std::unique_ptr<IAccessible, ReleaseCom> system_;
};

// WM_GETOBJECT for a control: when a reader asks for its client object, the system's object for
// it as `wrap` makes it from the system's (taking over that reference), as the message's result.
// 0 for other objects or when there is none: the caller then hands the message on.
LRESULT AnswerGetObject(HWND control, WPARAM wparam, LPARAM lparam,
                        const std::function<ForwardingAccessible*(IAccessible* system)>& wrap);

// A text as a reader's BSTR: S_OK, or E_OUTOFMEMORY.
HRESULT CopyToBstr(std::wstring_view text, BSTR* out);

}  // namespace updater::win32
