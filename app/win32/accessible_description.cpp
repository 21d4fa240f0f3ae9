/*
 * Puts a text of the window's choosing in place of the description a screen reader gets for one
 * control. Attach subclasses the control, and ControlProc then answers WM_GETOBJECT with a
 * DescribedAccessible wrapped around the system's object. Set writes into the string those objects
 * share, so one handed out earlier reports the new text too. Attach and Set belong on the
 * control's thread, since window subclassing does not work across threads.
 */
#include "app/win32/accessible_description.h"

#include <commctrl.h>
#include <objbase.h>

#include <utility>

#include "app/win32/forwarding_accessible.h"

namespace updater::win32 {
namespace {

// The system's accessible object for a control, with the description replaced while one is set.
class DescribedAccessible final : public ForwardingAccessible {
 public:
  DescribedAccessible(IAccessible* system, std::shared_ptr<const std::wstring> description)
      : ForwardingAccessible(system), description_(std::move(description)) {}

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    if (description == nullptr) return E_POINTER;
    // Child elements keep their own descriptions, and an empty text falls back to the system's.
    if (!IsSelf(child) || description_->empty()) {
      return ForwardingAccessible::get_accDescription(child, description);
    }
    return CopyToBstr(*description_, description);
  }

 private:
  ~DescribedAccessible() override = default;

  std::shared_ptr<const std::wstring> description_;
};

constexpr UINT_PTR kSubclassId = 0xACC;

}  // namespace

ComApartment::ComApartment()
    : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  // A successful CoInitializeEx, S_FALSE included, needs one matching CoUninitialize; a failed
  // one, such as on a thread already in another apartment model, must have none.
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
  // An unchanged text raises no event, so repeated progress does not make a reader speak again.
  if (text == *text_) return;
  *text_ = std::move(text);
  if (control_ != nullptr) {
    ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control_, OBJID_CLIENT, CHILDID_SELF);
  }
}

LRESULT CALLBACK AccessibleDescription::ControlProc(HWND control, UINT message, WPARAM wparam,
                                                    LPARAM lparam, UINT_PTR /*id*/,
                                                    DWORD_PTR self) {
  if (message == WM_GETOBJECT) {
    const auto& owner = *reinterpret_cast<const AccessibleDescription*>(self);
    const LRESULT answer = AnswerGetObject(control, wparam, lparam, [&](IAccessible* system) {
      return new DescribedAccessible(system, owner.text_);
    });
    if (answer != 0) return answer;
  }
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(control, ControlProc, kSubclassId);
    // The handle is about to die, so the destructor must find null here and leave it alone.
    reinterpret_cast<AccessibleDescription*>(self)->control_ = nullptr;
  }
  return ::DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace updater::win32
