#include "app/win32/accessible_description.h"

#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>

#include <utility>

namespace updater::win32 {
namespace {

struct ReleaseCom {
  void operator()(IUnknown* object) const { object->Release(); }
};

bool IsSelf(const VARIANT& child) {
  return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The system's accessible object for a control, with the description replaced while one is set.
// Everything else is the system's: calls go through to it.
class DescribedAccessible final : public IAccessible {
 public:
  DescribedAccessible(IAccessible* system, std::shared_ptr<const std::wstring> description)
      : system_(system), description_(std::move(description)) {}

  // IUnknown. Interfaces other than these three are the system object's own.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    return system_->QueryInterface(id, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&references_);
    if (left == 0) delete this;  // COM: the last reference owns the object
    return static_cast<ULONG>(left);
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return system_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return system_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return system_->GetIDsOfNames(id, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* wrong_argument) override {
    return system_->Invoke(member, id, locale, flags, parameters, result, exception,
                           wrong_argument);
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    if (description == nullptr) return E_POINTER;
    if (!IsSelf(child) || description_->empty()) {
      return system_->get_accDescription(child, description);
    }
    *description =
        ::SysAllocStringLen(description_->data(), static_cast<UINT>(description_->size()));
    return *description != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return system_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return system_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return system_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    return system_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return system_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return system_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return system_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return system_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return system_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return system_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return system_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return system_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return system_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long how, VARIANT child) override {
    return system_->accSelect(how, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return system_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return system_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return system_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return system_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return system_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return system_->put_accValue(child, value);
  }

 private:
  ~DescribedAccessible() = default;

  LONG references_ = 1;
  std::unique_ptr<IAccessible, ReleaseCom> system_;
  std::shared_ptr<const std::wstring> description_;
};

constexpr UINT_PTR kSubclassId = 0xACC;

}  // namespace

ComApartment::ComApartment()
    : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (entered_) ::CoUninitialize();
}

AccessibleDescription::~AccessibleDescription() {
  if (control_ != nullptr) ::RemoveWindowSubclass(control_, ControlProc, kSubclassId);
}

void AccessibleDescription::Attach(HWND control) {
  control_ = control;
  ::SetWindowSubclass(control, ControlProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void AccessibleDescription::Set(std::wstring text) {
  if (text == *text_) return;
  *text_ = std::move(text);
  if (control_ != nullptr) {
    ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control_, OBJID_CLIENT, CHILDID_SELF);
  }
}

LRESULT CALLBACK AccessibleDescription::ControlProc(HWND control, UINT message, WPARAM wparam,
                                                    LPARAM lparam, UINT_PTR /*id*/,
                                                    DWORD_PTR self) {
  // The object id travels in the low 32 bits, sign-extended or not depending on the sender.
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == OBJID_CLIENT) {
    const auto& owner = *reinterpret_cast<const AccessibleDescription*>(self);
    IAccessible* system = nullptr;
    if (SUCCEEDED(::CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&system)))) {
      auto* described = new DescribedAccessible(system, owner.text_);
      const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wparam, described);
      described->Release();  // the result holds its own reference
      if (result > 0) return result;
    }
  }
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(control, ControlProc, kSubclassId);
    reinterpret_cast<AccessibleDescription*>(self)->control_ = nullptr;
  }
  return ::DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace updater::win32
