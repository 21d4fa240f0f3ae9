/*
 * Shows a read-only text log in a window class of its own, modelled on the multi-line edit
 * control. Text, caret and selection live in text_, the view's place in scroll_; the code here
 * measures text for both and paints from them. WindowProc finds the object for a message and
 * passes it to Handle, which tries a chain of handlers in turn. Changes from other threads wait in
 * the inbox until the window's thread takes them. New lines are painted after a short delay, while
 * caret moves and scrolling invalidate the window straight away through Refresh.
 */
#include "app/win32/log_view.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/win32/clipboard.h"
#include "app/win32/log_accessible.h"

namespace updater::win32 {
namespace {

// Wheel deltas and the system's lines-per-notch setting go to LogScroll unconverted, so its
// constants must equal the Windows ones.
static_assert(form::LogScroll::kWheelNotch == WHEEL_DELTA);
static_assert(form::LogScroll::kWheelScrollsPage == WHEEL_PAGESCROLL);

constexpr wchar_t kLogClass[] = L"UpdaterLog";
// While lines arrive back to back the window's thread may not get to its timer: the log is then
// painted from the adding itself once this long has passed.
constexpr DWORD kLongestRepaintWaitMs = 4 * LogView::kRepaintDelayMs;

// A second log in the process finds the class registered already, which counts as success. The
// class has no background brush, as painting covers the whole client area itself.
bool RegisterLogClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW log_class{};
  log_class.cbSize = sizeof log_class;
  log_class.lpfnWndProc = procedure;
  log_class.hInstance = instance;
  log_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
  log_class.lpszClassName = kLogClass;
  return ::RegisterClassExW(&log_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Where the bar's thumb is and the state of its parts, for BarsMoved to compare. A failed query
// gives the default look, so repeated failures compare equal and cause no redraw.
LogView::BarLook LookOf(HWND window, LONG bar) {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  if (!::GetScrollBarInfo(window, bar, &info)) return {};
  LogView::BarLook look{info.xyThumbTop, info.xyThumbBottom, {}};
  std::copy(std::begin(info.rgstate), std::end(info.rgstate), look.states.begin());
  return look;
}

}  // namespace

// Destroying the window sends WM_NCDESTROY, which clears window_ and releases the measuring
// context. The second call matters when Create got the context but no window; otherwise it finds
// nothing left to do.
LogView::~LogView() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  ReleaseMeasuring();
}

// The thread id, measuring context, insets and font come before the window, because
// CreateWindowExW already sends messages that use them. WindowProc sets window_ during that call,
// from the `this` passed as the creation parameter.
bool LogView::Create(HWND parent, int id, RECT bounds, HFONT font, int dpi) {
  const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  if (!RegisterLogClass(instance, WindowProc)) return false;
  thread_ = ::GetCurrentThreadId();
  measure_ = ::CreateCompatibleDC(nullptr);
  if (measure_ == nullptr) return false;
  SetInsets(dpi);
  SetFont(font);
  ::CreateWindowExW(WS_EX_CLIENTEDGE, kLogClass, L"",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL, bounds.left,
                    bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  // The call's own result is not needed: window_ stays null if WM_NCCREATE never came, and
  // WM_NCDESTROY clears it again if the creation failed later.
  if (window_ == nullptr) return false;
  RECT client{};
  ::GetClientRect(window_, &client);
  scroll_.SetClientSize(client.right, client.bottom);
  Refresh();
  return true;
}

// Needs a window made by Create. The bounds are in the parent's client coordinates, and the font
// stays the caller's.
void LogView::Place(RECT bounds, HFONT font, int dpi) {
  SetInsets(dpi);
  // The font first: the move's WM_SIZE then keeps the view in the text as the new font measures it.
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ::SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The move need not bring a WM_SIZE, for example when the size stays the same, yet the insets
  // and the font may have changed: so the size and the view are settled here in any case.
  RECT client{};
  ::GetClientRect(window_, &client);
  scroll_.SetClientSize(client.right, client.bottom);
  scroll_.KeepInText();
  Refresh();
  ::InvalidateRect(window_, nullptr, FALSE);
}

void LogView::SetInsets(int dpi) {
  // The edit control's margins at this size of font, scaled.
  form::LogMetrics metrics = scroll_.Metrics();
  // MulDiv rounds to the nearest: at 96 dpi the insets are 4, 1 and 4, at 144 dpi they are 6, 2
  // (from 1.5) and 6. The fields that SetFont fills are kept.
  metrics.inset_left = ::MulDiv(4, dpi, 96);
  metrics.inset_top = ::MulDiv(1, dpi, 96);
  metrics.inset_right = ::MulDiv(4, dpi, 96);
  scroll_.SetMetrics(metrics);
}

// A font cannot be deleted properly while a context has it selected, so the context's first font
// goes back in before the context is deleted. Calling this twice is harmless, as measure_ is null
// after the first.
void LogView::ReleaseMeasuring() {
  if (measure_ == nullptr) return;
  if (measure_font_before_ != nullptr) ::SelectObject(measure_, measure_font_before_);
  ::DeleteDC(measure_);
  measure_ = nullptr;
  measure_font_before_ = nullptr;
}

// Without a measuring context only the handle is remembered, for Paint and WM_GETFONT. With one,
// the line metrics and the stored width of the lines are brought up to date as well.
void LogView::SetFont(HFONT font) {
  font_ = font;
  if (measure_ == nullptr) return;
  const HGDIOBJ before =
      ::SelectObject(measure_, font != nullptr ? font : ::GetStockObject(SYSTEM_FONT));
  // Only the first object replaced is the context's own. Later calls get back a font set here
  // earlier, which must not be put back at the end.
  if (measure_font_before_ == nullptr) measure_font_before_ = before;
  TEXTMETRICW font_metrics{};
  ::GetTextMetricsW(measure_, &font_metrics);
  form::LogMetrics metrics = scroll_.Metrics();
  // At least 1, so that a line still has a height when the metrics could not be read and stay
  // zero.
  metrics.line_height = std::max<int>(1, font_metrics.tmHeight);
  metrics.char_width = std::max<int>(1, font_metrics.tmAveCharWidth);
  scroll_.SetMetrics(metrics);
  // The widths change with the font.
  text_.Remeasure([this](std::wstring_view line) { return TextWidth(line); });
}

// The width in pixels in the current font. It is 0 without a measuring context, so text measured
// after the window has gone has no width.
int LogView::TextWidth(std::wstring_view text) const {
  if (measure_ == nullptr || text.empty()) return 0;
  SIZE size{};
  ::GetTextExtentPoint32W(measure_, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The x of a column from the start of its line, before scrolling. An empty log has a caret but no
// line, hence the check; a column past the line's end gives the whole line's width.
int LogView::ColumnX(form::LogPosition position) const {
  if (position.line >= text_.Lines().Count()) return 0;
  return TextWidth(std::wstring_view(text_.Lines().Line(position.line)).substr(0, position.column));
}

// The inverse of ColumnX: `line` must exist, and x counts from the start of the line. The call
// fills `ends` with running widths, so three characters of 7 pixels give 7, 14 and 21, and the
// boundary is picked from those.
std::size_t LogView::ColumnAt(std::size_t line, int x) const {
  const std::wstring& text = text_.Lines().Line(line);
  if (x <= 0 || text.empty() || measure_ == nullptr) return 0;
  std::vector<int> ends(text.size());
  SIZE size{};
  ::GetTextExtentExPointW(measure_, text.data(), static_cast<int>(text.size()), 0, nullptr,
                          ends.data(), &size);
  return text_.OutOfPair(line, form::NearestBoundary(ends, x));
}

form::LogPosition LogView::PositionAt(int x, int y) const {
  const auto point = scroll_.PointAt(x, y);
  if (!point) return {};
  return {point->line, ColumnAt(point->line, point->x)};
}

void LogView::ShowScrolled(bool moved) {
  if (moved) Refresh();
}

void LogView::BringCaretIntoView() {
  const form::LogPosition caret = text_.Caret();
  scroll_.BringIntoView(caret.line, ColumnX(caret));
}

// Comparing with the values last set saves the system calls when nothing changed. The bars are set
// without a redraw; the callers redraw the frame when BarsMoved says so.
void LogView::UpdateScrollBars() {
  const form::LogScrollBars now = scroll_.Bars();
  if (now == bars_) return;
  bars_ = now;
  // Disabled rather than hidden when all is in view, as the edit control's bars are.
  auto set = [this](int bar, int max, UINT page, int position) {
    SCROLLINFO info{sizeof info,
                    SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                    0,
                    max,
                    page,
                    position,
                    0};
    ::SetScrollInfo(window_, bar, &info, FALSE);
  };
  set(SB_VERT, now.vertical_max, now.vertical_page, now.vertical_position);
  set(SB_HORZ, now.sideways_max, now.sideways_page, now.sideways_position);
}

// Asking also records the new look, so a second call answers false. Whoever gets true must redraw
// the frame, or the bars stay as they were drawn.
bool LogView::BarsMoved() {
  const BarLooks looks{LookOf(window_, OBJID_VSCROLL), LookOf(window_, OBJID_HSCROLL)};
  if (looks == drawn_bars_) return false;
  drawn_bars_ = looks;
  return true;
}

// The scroll bars are set first because BarsMoved reads the thumbs that result from it. The frame
// is redrawn only when they moved, which spares the border and bars a needless repaint.
void LogView::Refresh() {
  UpdateScrollBars();
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | (BarsMoved() ? RDW_FRAME : 0));
  PlaceCaret();
}

// With no window there is no thread to hand over to, so the caller then works on the text
// directly.
bool LogView::OnOwnThread() const {
  return window_ == nullptr || ::GetCurrentThreadId() == thread_;
}

// On the window's thread the inbox is emptied first, so that lines handed in earlier by other
// threads stay ahead of this one.
void LogView::AppendLine(std::wstring line) {
  if (!OnOwnThread()) return Hand({std::move(line), 0});
  TakeInbox();
  Add(std::move(line));
}

void LogView::DropOldestLines(std::size_t count) {
  if (!OnOwnThread()) return Hand({{}, count});
  TakeInbox();
  Drop(count);
}

// Posting does not wait for the window's thread. Only the first change of a batch posts, so a
// burst of lines puts one message in the queue.
void LogView::Hand(LogInbox::Change change) {
  if (inbox_.Hand(std::move(change))) ::PostMessageW(window_, kTakeInbox, 0, 0);
}

void LogView::TakeInbox() {
  inbox_.Take([this](LogInbox::Change&& change) {
    if (change.drop != 0) {
      Drop(change.drop);
    } else {
      Add(std::move(change.line));
    }
  });
}

void LogView::Add(std::wstring line) {
  // Measured before the move below, which gives the string away.
  const int width = TextWidth(line);
  // As the edit control did with the caret at the new line's start: the line in view, from its
  // beginning.
  text_.Append(std::move(line), width);
  goal_x_ = -1;
  BringCaretIntoView();
  if (window_ == nullptr) return;
  UpdateScrollBars();
  ShowNewLinesSoon();
}

// The count is cut to the lines there are, so asking for 15 of 10 drops 10, and the text and the
// scroll state are told the same number.
void LogView::Drop(std::size_t count) {
  count = std::min(count, text_.Lines().Count());
  if (count == 0) return;
  text_.DropOldest(count);
  scroll_.LinesDropped(count);
  if (window_ == nullptr) return;
  UpdateScrollBars();
  ShowNewLinesSoon();
}

// The first change starts the timer and later ones leave it running, so a steady stream of lines
// cannot keep putting the repaint off.
void LogView::ShowNewLinesSoon() {
  if (!repaint_due_) {
    repaint_due_ = true;
    repaint_due_since_ = ::GetTickCount();
    ::SetTimer(window_, kRepaintTimerId, kRepaintDelayMs, nullptr);
    return;
  }
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  if (::GetTickCount() - repaint_due_since_ >= kLongestRepaintWaitMs) ShowNewLines();
}

// Paints within the call (RDW_UPDATENOW) instead of waiting for a WM_PAINT from the queue, then
// tells screen readers that the value changed.
void LogView::ShowNewLines() {
  if (repaint_due_) {
    ::KillTimer(window_, kRepaintTimerId);
    // Cleared before painting: the WM_PAINT sent below may take more lines from the inbox, and
    // those must be able to start a new wait.
    repaint_due_ = false;
  }
  UpdateScrollBars();
  PlaceCaret();
  ::RedrawWindow(window_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | (BarsMoved() ? RDW_FRAME : 0));
  ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, window_, OBJID_CLIENT, CHILDID_SELF);
}

// Draws the border in the window's context, then hands the system a region without the border, so
// that it does not paint the classic edge over it.
void LogView::PaintFrame(HRGN region) {
  // Themed, a read-only edit control's border is the theme's, not the classic sunken edge: drawn
  // here, and the system draws the scroll bars inside it.
  const HTHEME theme = ::GetWindowTheme(window_);
  if (theme == nullptr) {
    ::DefWindowProcW(window_, WM_NCPAINT, reinterpret_cast<WPARAM>(region), 0);
    return;
  }
  // WM_NCPAINT passes 1 in place of a region when the whole frame needs painting. It is no handle,
  // so it must not reach CombineRgn or GetDCEx.
  const bool whole = region == reinterpret_cast<HRGN>(1);
  RECT frame;
  ::GetWindowRect(window_, &frame);
  const int edge_x = ::GetSystemMetrics(SM_CXEDGE);
  const int edge_y = ::GetSystemMetrics(SM_CYEDGE);
  // What the system still paints: inside the border (in screen coordinates, as the region is).
  const HRGN inside = ::CreateRectRgn(frame.left + edge_x, frame.top + edge_y, frame.right - edge_x,
                                      frame.bottom - edge_y);
  if (!whole) ::CombineRgn(inside, inside, region, RGN_AND);
  ::OffsetRect(&frame, -frame.left, -frame.top);
  // A window context has its origin at the window's corner, which is why the frame was moved to 0,
  // 0 after the screen coordinates had served for the region.
  if (const HDC context = whole ? ::GetWindowDC(window_)
                                : ::GetDCEx(window_, region, DCX_WINDOW | DCX_INTERSECTRGN)) {
    if (::IsThemeBackgroundPartiallyTransparent(theme, EP_EDITTEXT, ETS_READONLY)) {
      ::DrawThemeParentBackground(window_, context, &frame);
    }
    ::DrawThemeBackground(theme, context, EP_EDITTEXT, ETS_READONLY, &frame, nullptr);
    ::ReleaseDC(window_, context);
  }
  ::DefWindowProcW(window_, WM_NCPAINT, reinterpret_cast<WPARAM>(inside), 0);
  ::DeleteObject(inside);
}

// The caret exists only between WM_SETFOCUS and WM_KILLFOCUS, so without the focus there is
// nothing to place.
void LogView::PlaceCaret() const {
  if (!focused_) return;
  const form::LogPosition caret = text_.Caret();
  const form::LogScroll::ClientPoint at = scroll_.CaretAt(caret.line, ColumnX(caret));
  ::SetCaretPos(at.x, at.y);
}

// The background is not erased beforehand, so this must cover each dirty pixel: the strip above
// the text, the margins, the rows and what is left below them.
void LogView::Paint(HDC context, const RECT& dirty) const {
  const HGDIOBJ font_before =
      ::SelectObject(context, font_ != nullptr ? font_ : ::GetStockObject(SYSTEM_FONT));
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF back = ::GetSysColor(COLOR_WINDOW);
  ::SetBkMode(context, OPAQUE);
  // ETO_OPAQUE with no text fills the rectangle in the background colour, without a brush to make
  // and delete.
  auto fill = [&](const RECT& area) {
    ::SetBkColor(context, back);
    ::ExtTextOutW(context, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
  };
  const form::LogMetrics& metrics = scroll_.Metrics();
  const int client_width = scroll_.ClientWidth();
  const int client_height = scroll_.ClientHeight();
  fill(RECT{0, 0, client_width, metrics.inset_top});

  // The selection shows while the log has the focus, as in an edit control.
  const form::LogPosition from = text_.SelectionStart();
  const form::LogPosition to = text_.SelectionEnd();
  const bool selection = focused_ && from != to;
  const form::LogLines& lines = text_.Lines();
  const int x = scroll_.TextLeft();
  int y = metrics.inset_top;
  for (std::size_t line = scroll_.FirstLine(); line < lines.Count() && y < client_height;
       ++line, y += metrics.line_height) {
    const RECT row{0, y, client_width, y + metrics.line_height};
    // Rows outside the dirty area are skipped, while the loop still moves y on. With an inset of 1
    // and lines of 16, rows start at 1, 17 and 33; for a dirty area from 20 to 30 only the second
    // is drawn.
    if (row.bottom <= dirty.top || row.top >= dirty.bottom) continue;
    // The margins stay blank, as an edit control's do: the text is clipped to the room between.
    const RECT room{metrics.inset_left, y,
                    std::max(metrics.inset_left, client_width - metrics.inset_right), row.bottom};
    fill(RECT{row.left, y, room.left, row.bottom});
    fill(RECT{room.right, y, row.right, row.bottom});
    const std::wstring& shown = lines.Line(line);
    ::SetTextColor(context, text);
    ::SetBkColor(context, back);
    ::ExtTextOutW(context, x, y, ETO_OPAQUE | ETO_CLIPPED, &room, shown.data(),
                  static_cast<UINT>(shown.size()), nullptr);
    if (!selection || line < from.line || line > to.line) continue;
    const std::size_t start = line == from.line ? from.column : 0;
    const std::size_t end = line == to.line ? to.column : shown.size();
    if (end <= start) continue;
    // The selected part drawn over the line in the selection's colours, clipped to that part.
    RECT part{x + ColumnX({line, start}), y, x + ColumnX({line, end}), y + metrics.line_height};
    // Sideways scrolling can put the part's ends outside the room, and the highlight must not
    // spill into the margins. Nothing is drawn when the whole part is out of view.
    part.left = std::max(part.left, room.left);
    part.right = std::min(part.right, room.right);
    if (part.right <= part.left) continue;
    ::SetTextColor(context, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
    ::SetBkColor(context, ::GetSysColor(COLOR_HIGHLIGHT));
    ::ExtTextOutW(context, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, shown.data(),
                  static_cast<UINT>(shown.size()), nullptr);
  }
  // y is now the bottom of the last row, or the top inset when there was no row.
  if (y < client_height) fill(RECT{0, y, client_width, client_height});
  ::SelectObject(context, font_before);
}

void LogView::MoveCaret(form::LogPosition to, bool extend) {
  text_.MoveCaret(to, extend);
  ShowCaretMoved();
}

// Forgets the goal column, since a caret placed in another way sets a new starting point for Up
// and Down. MoveCaretUpOrDown puts its goal back afterwards.
void LogView::ShowCaretMoved() {
  goal_x_ = -1;
  BringCaretIntoView();
  Refresh();
}

void LogView::KeyDown(WPARAM key) {
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  const bool control = ::GetKeyState(VK_CONTROL) < 0;
  // The steps below need a line to stand on: ColumnAt, for one, reads the line without checking
  // that it exists.
  if (text_.Lines().Count() == 0) return;
  using form::CaretStep;
  // Shift extends the selection from where it began; without it the caret moves and the selection
  // goes.
  auto step = [&](CaretStep to) { MoveCaret(text_.Stepped(text_.Caret(), to), shift); };
  switch (key) {
    case VK_LEFT:
      return step(control ? CaretStep::WordLeft : CaretStep::CharLeft);
    case VK_RIGHT:
      return step(control ? CaretStep::WordRight : CaretStep::CharRight);
    case VK_HOME:
      return step(control ? CaretStep::TextStart : CaretStep::LineStart);
    case VK_END:
      return step(control ? CaretStep::TextEnd : CaretStep::LineEnd);
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
      return MoveCaretUpOrDown(key, shift);
    case 'A':
      if (control) {
        text_.SelectAll();
        ShowCaretMoved();
      }
      return;
    case 'C':
    case VK_INSERT:
      if (control) Copy();
      return;
    default:
      return;
  }
}

void LogView::MoveCaretUpOrDown(WPARAM key, bool extend) {
  // Up and down keep the caret near where it was across the lines.
  const int goal = goal_x_ >= 0 ? goal_x_ : ColumnX(text_.Caret());
  const form::LineStep step = key == VK_UP      ? form::LineStep::Up
                              : key == VK_DOWN  ? form::LineStep::Down
                              : key == VK_PRIOR ? form::LineStep::PageUp
                                                : form::LineStep::PageDown;
  const std::size_t line = scroll_.StepLines(text_.Caret().line, step);
  MoveCaret({line, ColumnAt(line, goal)}, extend);
  // Set again because MoveCaret has just cleared it. With a goal of 70, a line only 30 pixels wide
  // puts the caret at its end, and the next longer line brings it back near 70.
  goal_x_ = goal;
}

void LogView::Scroll(int bar, WORD request) {
  const form::ScrollAxis axis =
      bar == SB_VERT ? form::ScrollAxis::Vertical : form::ScrollAxis::Sideways;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ::GetScrollInfo(window_, bar, &info);
  using form::ScrollRequest;
  switch (request) {
    case SB_LINEUP:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::LineBack));
    case SB_LINEDOWN:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::LineOn));
    case SB_PAGEUP:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::PageBack));
    case SB_PAGEDOWN:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::PageOn));
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      // The message carries only 16 bits of the position: 70000 would arrive as 4464. The track
      // position from GetScrollInfo has all 32.
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::To, info.nTrackPos));
    case SB_TOP:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::To, 0));
    case SB_BOTTOM:
      return ShowScrolled(scroll_.Scroll(axis, ScrollRequest::To, info.nMax));
    default:
      return;
  }
}

void LogView::Wheel(short delta) {
  // Stays 3 when the system's setting cannot be read.
  UINT lines_per_notch = 3;
  ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines_per_notch, 0);
  ShowScrolled(scroll_.Wheel(delta, lines_per_notch));
}

void LogView::Copy() const {
  const std::wstring text = text_.SelectedText();
  // With nothing selected the clipboard keeps what it holds.
  if (!text.empty()) PutOnClipboard(window_, text);
}

// Takes a null pointer as an empty text. The view goes back to the top left, as the old position
// means nothing in the new text.
void LogView::SetText(const wchar_t* text) {
  text_.SetText(text != nullptr ? std::wstring_view(text) : std::wstring_view(),
                [this](std::wstring_view line) { return TextWidth(line); });
  scroll_.SetView(0, 0);
  Refresh();
}

LRESULT LogView::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Taken before any message is handled, so that painting, WM_GETTEXT and the caret work on the
  // lines handed in so far. This alone does the work of kTakeInbox.
  TakeInbox();
  if (message == kTakeInbox) return 0;
  // An empty answer means the message is not that handler's and the next one is tried. An answer
  // of 0 is still an answer and ends the chain.
  std::optional<LRESULT> answer = HandleLook(message, wparam, lparam);
  if (!answer) answer = HandleText(message, wparam, lparam);
  if (!answer) answer = HandleFocus(message);
  if (!answer) answer = HandleMouse(message, wparam, lparam);
  if (!answer) answer = HandleScrolling(message, wparam);
  if (answer) return *answer;
  if (message == WM_GETOBJECT) {
    if (const LRESULT object = AnswerGetObject(
            window_, wparam, lparam,
            [this](IAccessible* system) { return new LogAccessible(system, window_); })) {
      return object;
    }
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

std::optional<LRESULT> LogView::HandleLook(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (const HDC context = ::BeginPaint(window_, &paint)) {
        Paint(context, paint.rcPaint);
        ::EndPaint(window_, &paint);
      }
      return 0;
    }
    case WM_NCPAINT:
      PaintFrame(reinterpret_cast<HRGN>(wparam));
      return 0;
    case WM_CREATE:
      ::OpenThemeData(window_, L"Edit");  // the window keeps it: GetWindowTheme
      return std::nullopt;                // and the system goes on with the creation
    // The open handle belongs to the former theme, so a new one replaces it before the frame and
    // the text are redrawn.
    case WM_THEMECHANGED:
      ::CloseThemeData(::GetWindowTheme(window_));
      ::OpenThemeData(window_, L"Edit");
      ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_TIMER:
      // The system timer repeats until it is killed, which ShowNewLines does.
      if (wparam == kRepaintTimerId) ShowNewLines();
      return 0;
    case WM_SIZE:
      scroll_.SetClientSize(LOWORD(lparam), HIWORD(lparam));
      scroll_.KeepInText();
      Refresh();
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(wparam));
      // The low word says whether to redraw. Place passes FALSE, as it refreshes after the move.
      if (LOWORD(lparam) != 0) Refresh();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_SYSCOLORCHANGE:
      ::InvalidateRect(window_, nullptr, FALSE);
      return 0;
    default:
      return std::nullopt;
  }
}

// Answers the text and selection messages of an edit control. LogAccessible gets the log's text
// through WM_GETTEXTLENGTH and WM_GETTEXT here.
std::optional<LRESULT> LogView::HandleText(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<wchar_t*>(lparam);
      if (out == nullptr) return 0;
      return static_cast<LRESULT>(text_.CopyText(std::span<wchar_t>(out, wparam)));
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text_.Lines().TextLength());
    case WM_SETTEXT:
      SetText(reinterpret_cast<const wchar_t*>(lparam));
      return TRUE;
    case EM_GETLINECOUNT:
      // An edit control without text still reports one line.
      return static_cast<LRESULT>(std::max<std::size_t>(text_.Lines().Count(), 1));
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(scroll_.FirstLine());
    case WM_GETDLGCODE:
      // As a multi-line edit control: every key is the log's (the window's loop takes Tab out),
      // and the dialog manager selects the whole text when Tab brings the focus in.
      return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_HASSETSEL;
    case EM_SETSEL:
      // The signed casts turn an argument of -1, which arrives as a huge unsigned number, back
      // into -1.
      text_.Select(static_cast<std::ptrdiff_t>(wparam), static_cast<std::ptrdiff_t>(lparam));
      ShowCaretMoved();
      return 0;
    case EM_GETSEL: {
      const auto [from, to] = text_.SelectionOffsets();
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(from);
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(to);
      // The result has 16 bits for each end, so an offset of 70000 is reported as 65535. The
      // pointers, either of which may be null, get the offsets as 32-bit values.
      return MAKELRESULT(std::min<std::size_t>(from, 0xFFFF), std::min<std::size_t>(to, 0xFFFF));
    }
    case WM_KEYDOWN:
      KeyDown(wparam);
      return 0;
    case WM_CHAR:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO:
      return 0;  // read-only
    case WM_COPY:
      Copy();
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<LRESULT> LogView::HandleFocus(UINT message) {
  switch (message) {
    case WM_SETFOCUS:
      // Set before PlaceCaret, which does nothing without the focus.
      focused_ = true;
      ::CreateCaret(window_, nullptr, 1, scroll_.Metrics().line_height);
      PlaceCaret();
      ::ShowCaret(window_);
      ::InvalidateRect(window_, nullptr, FALSE);  // the selection shows
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      ::DestroyCaret();
      ::InvalidateRect(window_, nullptr, FALSE);
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<LRESULT> LogView::HandleMouse(UINT message, WPARAM wparam, LPARAM lparam) {
  // Signed, because with the mouse captured the pointer may be left of or above the client area:
  // 0xFFF6 means -10, not 65526.
  const auto at = [lparam] {
    return std::pair{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  };
  switch (message) {
    case WM_LBUTTONDOWN: {
      // WM_SETFOCUS is handled within this call, so the caret exists by the time the click moves
      // it.
      if (!focused_) ::SetFocus(window_);
      ::SetCapture(window_);
      selecting_ = true;
      const auto [x, y] = at();
      MoveCaret(PositionAt(x, y), (wparam & MK_SHIFT) != 0);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (selecting_) {
        const auto [x, y] = at();
        MoveCaret(PositionAt(x, y), true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (selecting_) {
        // Cleared first, as ReleaseCapture sends WM_CAPTURECHANGED before it returns.
        selecting_ = false;
        ::ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window may take the capture in mid-drag, and the button's release then never
      // arrives here.
      selecting_ = false;
      return 0;
    case WM_MOUSEWHEEL:
      Wheel(static_cast<short>(HIWORD(wparam)));
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<LRESULT> LogView::HandleScrolling(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_VSCROLL:
      Scroll(SB_VERT, LOWORD(wparam));
      return 0;
    case WM_HSCROLL:
      Scroll(SB_HORZ, LOWORD(wparam));
      return 0;
    default:
      return std::nullopt;
  }
}

// The object's pointer is kept in the window's user data from WM_NCCREATE to WM_NCDESTROY.
// Messages outside that span, such as WM_GETMINMAXINFO during creation, get the default treatment.
LRESULT CALLBACK LogView::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<LogView*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<LogView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    ::CloseThemeData(::GetWindowTheme(window));
    ::KillTimer(window, kRepaintTimerId);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // The parent may destroy the window before this object goes. With window_ null the destructor
    // does not destroy it again, and lines added later change only the text and scroll state.
    self->window_ = nullptr;
    self->repaint_due_ = false;
    // The font may be deleted once its window is gone: the measuring context lets it go first.
    self->ReleaseMeasuring();
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

}  // namespace updater::win32
