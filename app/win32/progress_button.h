// The Check button's look while a check runs: the window draws it itself (owner-drawn) only while
// it is disabled, with how far the current download has come as a fill behind its caption, in the
// shared form's look (app/form/progress_look.h). Idle, it is the system's plain push button.
#pragma once

#include <cstdint>

#include "app/form/progress_look.h"
#include "platform/windows_api.h"

namespace updater::win32 {

class ProgressButton {
 public:
  struct Colours {
    COLORREF face;
    COLORREF caption;
    COLORREF fill;
  };

  void Attach(HWND button) { button_ = button; }
  // A check starts (drawn here from now on) or has ended (the system's button again, no fill).
  void SetRunning(bool running);
  // A fill for `received` of `total` bytes; total 0 takes the fill away. Repaints on a change.
  void ShowProgress(std::uint32_t received, std::uint32_t total);
  // The share of the width that the fill covers, 0 to 1 (0 when there is none).
  double FillShare() const;
  // The share the fill had when the button was last painted; 0 once the system draws it again.
  double DrawnShare() const { return drawn_share_; }

  // Paints the disabled button (WM_DRAWITEM).
  void Draw(const DRAWITEMSTRUCT& item);
  // The colours last painted with (those for the system's face colour before any painting).
  const Colours& LastColours() const { return colours_; }
  // A caption and a fill for `face`, from the system's colours as they are now.
  static Colours Choose(COLORREF face);

 private:
  HWND button_ = nullptr;
  form::ProgressFill fill_;
  double drawn_share_ = 0.0;
  Colours colours_ = Choose(::GetSysColor(COLOR_BTNFACE));
};

}  // namespace updater::win32
