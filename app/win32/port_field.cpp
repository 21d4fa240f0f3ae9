#include "app/win32/port_field.h"

#include <commctrl.h>

#include <algorithm>

#include "app/form/port_rules.h"
#include "app/win32/wide_text.h"

namespace updater::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 1;

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

void PortField::Create(HWND parent, int id, RECT bounds, HFONT font) {
  const HINSTANCE instance =
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  // The buttons are a child of the edit, so the edit must not paint over them.
  edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | ES_AUTOHSCROLL,
                            bounds.left, bounds.top, bounds.right - bounds.left,
                            bounds.bottom - bounds.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  ::SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  RECT inside;
  ::GetClientRect(edit_, &inside);
  const int button_width = std::min<int>(::GetSystemMetrics(SM_CXVSCROLL), inside.right / 2);
  // No buddy: the stock pairing would shrink the field and keep a number of its own.
  buttons_ =
      ::CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, inside.right - button_width,
                        0, button_width, inside.bottom, edit_, nullptr, instance, nullptr);
  // A position in the middle of a range, so that both buttons always report a step.
  ::SendMessageW(buttons_, UDM_SETRANGE32, 0, 2);
  ::SendMessageW(buttons_, UDM_SETPOS32, 0, 1);
  ::SendMessageW(edit_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, button_width));
  ::SetWindowSubclass(edit_, EditProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

std::string PortField::Text() const {
  return WideToUtf8(WindowText(edit_));
}

void PortField::SetText(std::string_view text) {
  ::SetWindowTextW(edit_, Utf8ToWide(text).c_str());
}

long PortField::Value() {
  const PortReading reading = ReadPort(Text());
  if (reading.replacement) SetText(*reading.replacement);
  return reading.value;
}

void PortField::SetValue(long value) {
  SetText(PortText(value));
}

void PortField::Step(int steps) {
  SetText(SteppedPortText(Text(), steps));
}

void PortField::LeaveField() {
  if (const auto corrected = PortTextOnLeaving(Text())) SetText(*corrected);
}

LRESULT CALLBACK PortField::EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR self_data) {
  auto* self = reinterpret_cast<PortField*>(self_data);
  switch (message) {
    case WM_KEYDOWN:
      if (wparam == VK_UP || wparam == VK_DOWN) {
        self->Step(wparam == VK_UP ? 1 : -1);
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      self->LeaveField();
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == self->buttons_ && header->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lparam);
        ::SetFocus(window);
        self->Step(change->iDelta > 0 ? 1 : -1);
        return 1;  // the buttons keep their own position
      }
      break;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(window, EditProc, kSubclassId);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace updater::win32
