#include "app/win32/progress_button.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <string>

#include "app/win32/colour_contrast.h"

namespace updater::win32 {
namespace {

// The button's face as the theme draws it, or as a classic one when no theme is in use; returns
// the part inside its edges.
RECT DrawFace(HWND button, HDC context, RECT whole) {
  if (const HTHEME theme = ::OpenThemeData(button, L"BUTTON")) {
    ::DrawThemeBackground(theme, context, BP_PUSHBUTTON, PBS_DISABLED, &whole, nullptr);
    RECT inside = whole;
    ::GetThemeBackgroundContentRect(theme, context, BP_PUSHBUTTON, PBS_DISABLED, &whole, &inside);
    ::CloseThemeData(theme);
    return inside;
  }
  ::DrawFrameControl(context, &whole, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_INACTIVE);
  ::InflateRect(&whole, -2, -2);
  return whole;
}

}  // namespace

ProgressButton::Colours ProgressButton::Choose(COLORREF face) {
  const form::ProgressColours chosen = form::ChooseProgressColours(
      ToRgb(face), ToRgb(::GetSysColor(COLOR_GRAYTEXT)), ToRgb(::GetSysColor(COLOR_HIGHLIGHT)));
  return {ToColorref(chosen.face), ToColorref(chosen.caption), ToColorref(chosen.fill)};
}

void ProgressButton::SetRunning(bool running) {
  fill_.Set(0, 0);
  drawn_share_ = 0.0;
  // Owner-drawn only while disabled, so that the idle button keeps the system's (themed) look.
  ::SendMessageW(button_, BM_SETSTYLE, running ? BS_OWNERDRAW : BS_PUSHBUTTON, TRUE);
}

void ProgressButton::ShowProgress(std::uint32_t received, std::uint32_t total) {
  if (fill_.Set(received, total)) ::InvalidateRect(button_, nullptr, FALSE);
}

double ProgressButton::FillShare() const {
  return fill_.Share();
}

void ProgressButton::Draw(const DRAWITEMSTRUCT& item) {
  const HDC context = item.hDC;
  RECT fill = DrawFace(item.hwndItem, context, item.rcItem);
  // The colours go with the face as painted: a theme's face is not the system's face colour.
  const COLORREF face =
      ::GetPixel(context, (fill.left + fill.right) / 2, (fill.top + fill.bottom) / 2);
  colours_ = Choose(face != CLR_INVALID ? face : ::GetSysColor(COLOR_BTNFACE));
  const Colours& colours = colours_;
  fill.right = fill.left + fill_.Width(fill.right - fill.left);
  if (fill.right > fill.left) {
    const HBRUSH brush = ::CreateSolidBrush(colours.fill);
    ::FillRect(context, &fill, brush);
    ::DeleteObject(brush);
  }
  drawn_share_ = fill_.Share();

  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(item.hwndItem)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(
      ::GetWindowTextW(item.hwndItem, caption.data(), static_cast<int>(caption.size()))));
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = font != nullptr ? ::SelectObject(context, font) : nullptr;
  ::SetBkMode(context, TRANSPARENT);
  ::SetTextColor(context, colours.caption);
  RECT text = item.rcItem;
  ::DrawTextW(context, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (previous != nullptr) ::SelectObject(context, previous);
}

}  // namespace updater::win32
