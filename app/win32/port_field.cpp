#include "app/win32/port_field.h"

#include <commctrl.h>

#include <algorithm>

#include "app/form/port_rules.h"
#include "app/win32/screen_dpi.h"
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

// The width of the widest port as the field shows it in `font`.
int WidestPortTextWidth(HWND window, HFONT font) {
  const HDC context = ::GetDC(window);
  const HGDIOBJ previous = ::SelectObject(context, font);
  SIZE size{};
  ::GetTextExtentPoint32W(context, L"65535", 5, &size);
  ::SelectObject(context, previous);
  ::ReleaseDC(window, context);
  return size.cx;
}

}  // namespace

void PortField::Create(HWND parent, int id, RECT bounds, HFONT font, int dpi) {
  const HINSTANCE instance =
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  // The buttons beside the edit, as its sibling: inside it, the edit paints over them whenever it
  // has the focus or its text changes. Placed only once made: made in place, Wine's take a width
  // of their own (16 pixels at any setting).
  buttons_ = ::CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                               nullptr, instance, nullptr);
  edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  Place(bounds, font, dpi);
  // No buddy: the stock pairing would move the buttons and keep a number of its own.
  // A position in the middle of a range, so that both buttons always report a step.
  ::SendMessageW(buttons_, UDM_SETRANGE32, 0, 2);
  ::SendMessageW(buttons_, UDM_SETPOS32, 0, 1);
  ::SetWindowSubclass(edit_, EditProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void PortField::Place(RECT bounds, HFONT font, int dpi) {
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  const int button_width = std::min<int>(SystemMetricAt(SM_CXVSCROLL, dpi), width / 2);
  ::SetWindowPos(buttons_, nullptr, bounds.right - button_width, bounds.top, button_width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(edit_, nullptr, bounds.left, bounds.top, width - button_width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // Margins narrow enough that five digits and the caret after them fit without scrolling the
  // first digit out (the font's own margins leave too little room beside the buttons).
  RECT inside{};
  ::GetClientRect(edit_, &inside);
  const int room = inside.right - WidestPortTextWidth(edit_, font) - 2;
  const int margin = std::clamp(room / 2, 0, ::MulDiv(2, dpi, 96));
  ::SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
  ::InvalidateRect(buttons_, nullptr, TRUE);
}

bool PortField::ButtonsNotified(const NMHDR& header) {
  if (header.hwndFrom != buttons_ || header.code != UDN_DELTAPOS) return false;
  const auto& change = reinterpret_cast<const NMUPDOWN&>(header);
  ::SetFocus(edit_);
  Step(change.iDelta > 0 ? 1 : -1);
  return true;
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
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(window, EditProc, kSubclassId);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace updater::win32
