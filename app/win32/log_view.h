// The window's log: a read-only, unwrapped multi-line text control of the window's own, with the
// look of a read-only edit control (sunken edge, the system's window and text colours, both
// scroll bars) and its reading: selection by mouse and keyboard, copy as Unicode text, the whole
// text by WM_GETTEXT, a text field to screen readers. An edit control re-lays out all of its text
// on every change (under Wine that costs more with every line); this one keeps its lines itself,
// so that adding a line costs the same however long the log is, and paints only the lines in
// view, at most once per kRepaintDelayMs while lines arrive. Everything here runs on the thread
// that created the control.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/form/log_scroll.h"
#include "app/form/log_text.h"
#include "app/win32/log_inbox.h"
#include "platform/windows_api.h"

namespace updater::win32 {

class LogView {
 public:
  // While lines arrive, the control is painted this long after the first of them, once for all.
  static constexpr UINT kRepaintDelayMs = 40;
  static constexpr UINT_PTR kRepaintTimerId = 1;

  // A scroll bar as it is drawn: where its thumb is and which of its parts are enabled.
  struct BarLook {
    int thumb_top = -1;
    int thumb_bottom = -1;
    std::array<DWORD, CCHILDREN_SCROLLBAR + 1> states{};
    bool operator==(const BarLook&) const = default;
  };

  LogView() = default;
  ~LogView();
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  // Creates the control as a tab stop child of `parent` filling `bounds` (pixels), showing its
  // text in `font` (which the caller keeps alive); `dpi` scales its margins. False when the
  // control cannot be made.
  bool Create(HWND parent, int id, RECT bounds, HFONT font, int dpi);
  // Lays the control out again in `bounds`, in `font` (which the caller keeps alive), at `dpi`.
  void Place(RECT bounds, HFONT font, int dpi);
  HWND Handle() const { return window_; }

  // Adds a line at the end: the caret goes to the line's start and the log shows it from there.
  // Both calls may come from any thread. From another than the control's, they wait in the
  // control's inbox, in order, which the control's thread empties before it handles any message:
  // whatever reads the log (painting, WM_GETTEXT, keys, the mouse) sees them.
  void AppendLine(std::wstring line);
  // Takes the oldest `count` lines out; the caret and the selection stay on the text they were on.
  void DropOldestLines(std::size_t count);
  // On the control's thread.
  std::size_t LineCount() {
    TakeInbox();
    return text_.Lines().Count();
  }

 private:
  static constexpr UINT kTakeInbox = WM_APP + 1;
  bool OnOwnThread() const;
  void Hand(LogInbox::Change change);
  void TakeInbox();
  void Add(std::wstring line);
  void Drop(std::size_t count);

  // The messages by what they are about; each answers those it handles, nothing for the rest.
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> HandleLook(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> HandleText(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> HandleFocus(UINT message);
  std::optional<LRESULT> HandleMouse(UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> HandleScrolling(UINT message, WPARAM wparam);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Measuring, in pixels from the text's left edge.
  void SetFont(HFONT font);
  void SetInsets(int dpi);
  void ReleaseMeasuring();
  int TextWidth(std::wstring_view text) const;
  int ColumnX(form::LogPosition position) const;
  std::size_t ColumnAt(std::size_t line, int x) const;  // the boundary nearest to x
  form::LogPosition PositionAt(int x, int y) const;     // client coordinates

  // What is in view (scroll_ moves it); these also show the move.
  void ShowScrolled(bool moved);
  void BringCaretIntoView();
  // The scroll bars' values; drawn again only where BarsMoved(): drawing them costs Wine far
  // more than the lines do (tens of milliseconds), and in a long log they seldom move.
  void UpdateScrollBars();
  bool BarsMoved();
  void Refresh();  // after the user's actions: the view, the bars where moved, the caret
  void ShowNewLinesSoon();
  void ShowNewLines();
  void PlaceCaret() const;
  void PaintFrame(HRGN region);  // the border (WM_NCPAINT)
  void Paint(HDC context, const RECT& dirty) const;

  // The user's actions.
  void MoveCaret(form::LogPosition to, bool extend);
  void ShowCaretMoved();  // after the caret or the selection moved
  void KeyDown(WPARAM key);
  void MoveCaretUpOrDown(WPARAM key, bool extend);
  void Scroll(int bar, WORD request);
  void Wheel(short delta);
  void Copy() const;
  void SetText(const wchar_t* text);

  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HDC measure_ = nullptr;  // a memory context with the font selected, owned
  HGDIOBJ measure_font_before_ = nullptr;
  form::LogScrollBars bars_;  // the scroll bars as last set
  struct BarLooks {
    BarLook vertical, sideways;
    bool operator==(const BarLooks&) const = default;
  };
  BarLooks drawn_bars_;  // the scroll bars as last drawn

  form::LogText text_;
  form::LogScroll scroll_{text_.Lines()};  // after text_, whose lines it reads
  int goal_x_ = -1;  // where Up and Down keep the caret across lines; -1 none yet
  bool focused_ = false;
  bool selecting_ = false;  // the left mouse button is down in the control
  bool repaint_due_ = false;
  DWORD repaint_due_since_ = 0;

  DWORD thread_ = 0;  // the control's
  LogInbox inbox_;
};

}  // namespace updater::win32
