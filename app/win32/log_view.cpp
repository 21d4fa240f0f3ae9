#include "app/win32/log_view.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cwctype>
#include <iterator>
#include <utility>
#include <vector>

#include "app/win32/forwarding_accessible.h"

namespace updater::win32 {
namespace {

constexpr wchar_t kLogClass[] = L"UpdaterLog";
// While lines arrive back to back the window's thread may not get to its timer: the log is then
// painted from the adding itself once this long has passed.
constexpr DWORD kLongestRepaintWaitMs = 4 * LogView::kRepaintDelayMs;

bool RegisterLogClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW log_class{};
  log_class.cbSize = sizeof log_class;
  log_class.lpfnWndProc = procedure;
  log_class.hInstance = instance;
  log_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
  log_class.lpszClassName = kLogClass;
  return ::RegisterClassExW(&log_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A screen reader reads the log as an edit control reads: a read-only text field whose value is
// the whole text. The system's object for a control of its own class is a plain client area.
class LogAccessible final : public ForwardingAccessible {
 public:
  LogAccessible(IAccessible* system, HWND log) : ForwardingAccessible(system), log_(log) {}

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child)) return ForwardingAccessible::get_accName(child, name);
    if (name == nullptr) return E_POINTER;
    *name = nullptr;  // no label names the log
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!IsSelf(child)) return ForwardingAccessible::get_accValue(child, value);
    // The window may be gone while a reader still holds this object: then the text is empty.
    const auto length = static_cast<std::size_t>(::SendMessageW(log_, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(log_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return CopyToBstr(text, value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!IsSelf(child)) return ForwardingAccessible::get_accRole(child, role);
    if (role == nullptr) return E_POINTER;
    role->vt = VT_I4;
    role->lVal = ROLE_SYSTEM_TEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    const HRESULT result = ForwardingAccessible::get_accState(child, state);
    if (result == S_OK && IsSelf(child) && state->vt == VT_I4) {
      state->lVal |= STATE_SYSTEM_READONLY;
    }
    return result;
  }

 private:
  ~LogAccessible() override = default;
  HWND log_;
};

LogView::BarLook LookOf(HWND window, LONG bar) {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  if (!::GetScrollBarInfo(window, bar, &info)) return {};
  LogView::BarLook look{info.xyThumbTop, info.xyThumbBottom, {}};
  std::copy(std::begin(info.rgstate), std::end(info.rgstate), look.states.begin());
  return look;
}

// The clipboard, open for this scope when Opened().
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND owner) : opened_(::OpenClipboard(owner) != 0) {}
  ~OpenedClipboard() {
    if (opened_) ::CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool Opened() const { return opened_; }

 private:
  bool opened_;
};

}  // namespace

LogView::~LogView() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  ReleaseMeasuring();
}

bool LogView::Create(HWND parent, int id, RECT bounds, HFONT font, int dpi) {
  const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  if (!RegisterLogClass(instance, WindowProc)) return false;
  thread_ = ::GetCurrentThreadId();
  measure_ = ::CreateCompatibleDC(nullptr);
  if (measure_ == nullptr) return false;
  // The edit control's margins at this size of font, scaled.
  inset_left_ = ::MulDiv(4, dpi, 96);
  inset_top_ = ::MulDiv(1, dpi, 96);
  inset_right_ = ::MulDiv(4, dpi, 96);
  SetFont(font);
  ::CreateWindowExW(WS_EX_CLIENTEDGE, kLogClass, L"",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL, bounds.left,
                    bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  if (window_ == nullptr) return false;
  RECT client{};
  ::GetClientRect(window_, &client);
  client_width_ = client.right;
  client_height_ = client.bottom;
  Refresh();
  return true;
}

void LogView::ReleaseMeasuring() {
  if (measure_ == nullptr) return;
  if (measure_font_before_ != nullptr) ::SelectObject(measure_, measure_font_before_);
  ::DeleteDC(measure_);
  measure_ = nullptr;
  measure_font_before_ = nullptr;
}

void LogView::SetFont(HFONT font) {
  font_ = font;
  if (measure_ == nullptr) return;
  const HGDIOBJ before =
      ::SelectObject(measure_, font != nullptr ? font : ::GetStockObject(SYSTEM_FONT));
  if (measure_font_before_ == nullptr) measure_font_before_ = before;
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(measure_, &metrics);
  line_height_ = std::max<int>(1, metrics.tmHeight);
  char_width_ = std::max<int>(1, metrics.tmAveCharWidth);
  // The widths change with the font.
  LogLines measured;
  for (std::size_t line = 0; line < lines_.Count(); ++line) {
    measured.Append(lines_.Line(line), TextWidth(lines_.Line(line)));
  }
  lines_ = std::move(measured);
}

int LogView::TextWidth(std::wstring_view text) const {
  if (measure_ == nullptr || text.empty()) return 0;
  SIZE size{};
  ::GetTextExtentPoint32W(measure_, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

int LogView::ColumnX(LogPosition position) const {
  if (position.line >= lines_.Count()) return 0;
  return TextWidth(std::wstring_view(lines_.Line(position.line)).substr(0, position.column));
}

std::size_t LogView::ColumnAt(std::size_t line, int x) const {
  const std::wstring& text = lines_.Line(line);
  if (x <= 0 || text.empty() || measure_ == nullptr) return 0;
  std::vector<int> ends(text.size());
  SIZE size{};
  ::GetTextExtentExPointW(measure_, text.data(), static_cast<int>(text.size()), 0, nullptr,
                          ends.data(), &size);
  // The boundary nearest to x: before a character when x is on its left half.
  std::size_t column = 0;
  int left = 0;
  while (column < text.size() && x >= (left + ends[column]) / 2 + (left + ends[column]) % 2) {
    left = ends[column];
    ++column;
  }
  if (column < text.size() && IsLowSurrogate(text[column])) ++column;  // never inside a pair
  return column;
}

LogPosition LogView::PositionAt(int x, int y) const {
  if (lines_.Count() == 0) return {};
  const int row_offset = y - inset_top_;
  const long long row = row_offset >= 0 ? row_offset / line_height_
                                        : -((-row_offset + line_height_ - 1) / line_height_);
  const long long line = std::clamp<long long>(static_cast<long long>(first_line_) + row, 0,
                                               static_cast<long long>(lines_.Count()) - 1);
  const auto index = static_cast<std::size_t>(line);
  return {index, ColumnAt(index, x - inset_left_ + left_)};
}

int LogView::Rows() const {
  return std::max(1, (client_height_ - inset_top_) / line_height_);
}

int LogView::ContentWidth() const {
  return inset_left_ + lines_.WidestWidth() + inset_right_;
}

bool LogView::SetView(std::size_t first_line, int left) {
  const std::size_t rows = static_cast<std::size_t>(Rows());
  const std::size_t last_first = lines_.Count() > rows ? lines_.Count() - rows : 0;
  first_line = std::min(first_line, last_first);
  left = std::clamp(left, 0, std::max(0, ContentWidth() - client_width_));
  if (first_line == first_line_ && left == left_) return false;
  first_line_ = first_line;
  left_ = left;
  return true;
}

void LogView::ScrollTo(std::size_t first_line, int left) {
  if (SetView(first_line, left)) Refresh();
}

void LogView::BringCaretIntoView() {
  std::size_t first_line = first_line_;
  const std::size_t rows = static_cast<std::size_t>(Rows());
  if (caret_.line < first_line) first_line = caret_.line;
  if (caret_.line >= first_line + rows) first_line = caret_.line - rows + 1;
  // The caret's distance from the view's left edge, kept within the text's room.
  const int x = inset_left_ + ColumnX(caret_);
  int left = left_;
  if (x - left < inset_left_) left = x - inset_left_;
  if (x - left > client_width_ - inset_right_) left = x - (client_width_ - inset_right_);
  SetView(first_line, left);
}

void LogView::UpdateScrollBars() {
  const int lines = static_cast<int>(std::min<std::size_t>(lines_.Count(), INT_MAX));
  const Bars now{lines > 0 ? lines - 1 : 0,
                 static_cast<UINT>(Rows()),
                 static_cast<int>(first_line_),
                 ContentWidth() - 1,
                 static_cast<UINT>(std::max(client_width_, 1)),
                 left_};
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

bool LogView::BarsMoved() {
  const BarLooks looks{LookOf(window_, OBJID_VSCROLL), LookOf(window_, OBJID_HSCROLL)};
  if (looks == drawn_bars_) return false;
  drawn_bars_ = looks;
  return true;
}

void LogView::Refresh() {
  UpdateScrollBars();
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | (BarsMoved() ? RDW_FRAME : 0));
  PlaceCaret();
}

bool LogView::OnOwnThread() const {
  return window_ == nullptr || ::GetCurrentThreadId() == thread_;
}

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

void LogView::Hand(Handed change) {
  bool first = false;
  {
    const std::lock_guard lock(inbox_mutex_);
    inbox_.push_back(std::move(change));
    first = !inbox_waiting_.exchange(true);
  }
  if (first) ::PostMessageW(window_, kTakeInbox, 0, 0);
}

void LogView::TakeInbox() {
  if (taking_ || !inbox_waiting_.load()) return;
  taking_ = true;
  for (;;) {
    std::vector<Handed> changes;
    {
      const std::lock_guard lock(inbox_mutex_);
      if (inbox_.empty()) {
        inbox_waiting_ = false;
        break;
      }
      changes.swap(inbox_);
    }
    for (Handed& change : changes) {
      if (change.drop != 0) {
        Drop(change.drop);
      } else {
        Add(std::move(change.line));
      }
    }
  }
  taking_ = false;
}

void LogView::Add(std::wstring line) {
  const int width = TextWidth(line);
  lines_.Append(std::move(line), width);
  // As the edit control did with the caret at the new line's start: the line in view, from its
  // beginning.
  caret_ = anchor_ = LogPosition{lines_.Count() - 1, 0};
  goal_x_ = -1;
  BringCaretIntoView();
  if (window_ == nullptr) return;
  UpdateScrollBars();
  ShowNewLinesSoon();
}

void LogView::Drop(std::size_t count) {
  count = std::min(count, lines_.Count());
  if (count == 0) return;
  lines_.DropOldest(count);
  auto moved = [count](LogPosition position) {
    return position.line < count ? LogPosition{}
                                 : LogPosition{position.line - count, position.column};
  };
  caret_ = moved(caret_);
  anchor_ = moved(anchor_);
  first_line_ = first_line_ >= count ? first_line_ - count : 0;
  SetView(first_line_, left_);
  if (window_ == nullptr) return;
  UpdateScrollBars();
  ShowNewLinesSoon();
}

void LogView::ShowNewLinesSoon() {
  if (!repaint_due_) {
    repaint_due_ = true;
    repaint_due_since_ = ::GetTickCount();
    ::SetTimer(window_, kRepaintTimerId, kRepaintDelayMs, nullptr);
    return;
  }
  if (::GetTickCount() - repaint_due_since_ >= kLongestRepaintWaitMs) ShowNewLines();
}

void LogView::ShowNewLines() {
  if (repaint_due_) {
    ::KillTimer(window_, kRepaintTimerId);
    repaint_due_ = false;
  }
  UpdateScrollBars();
  PlaceCaret();
  ::RedrawWindow(window_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | (BarsMoved() ? RDW_FRAME : 0));
  ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, window_, OBJID_CLIENT, CHILDID_SELF);
}

void LogView::PaintFrame(HRGN region) {
  // Themed, a read-only edit control's border is the theme's, not the classic sunken edge: drawn
  // here, and the system draws the scroll bars inside it.
  const HTHEME theme = ::GetWindowTheme(window_);
  if (theme == nullptr) {
    ::DefWindowProcW(window_, WM_NCPAINT, reinterpret_cast<WPARAM>(region), 0);
    return;
  }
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

void LogView::PlaceCaret() const {
  if (!focused_) return;
  const long long row = static_cast<long long>(caret_.line) - static_cast<long long>(first_line_);
  const long long y = inset_top_ + std::clamp<long long>(row, -1, Rows() + 1) * line_height_;
  ::SetCaretPos(inset_left_ - left_ + ColumnX(caret_), static_cast<int>(y));
}

void LogView::Paint(HDC context, const RECT& dirty) const {
  const HGDIOBJ font_before =
      ::SelectObject(context, font_ != nullptr ? font_ : ::GetStockObject(SYSTEM_FONT));
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF back = ::GetSysColor(COLOR_WINDOW);
  ::SetBkMode(context, OPAQUE);
  auto fill = [&](const RECT& area) {
    ::SetBkColor(context, back);
    ::ExtTextOutW(context, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
  };
  fill(RECT{0, 0, client_width_, inset_top_});

  // The selection shows while the log has the focus, as in an edit control.
  const LogPosition from = std::min(caret_, anchor_);
  const LogPosition to = std::max(caret_, anchor_);
  const bool selection = focused_ && from != to;
  const int x = inset_left_ - left_;
  int y = inset_top_;
  for (std::size_t line = first_line_; line < lines_.Count() && y < client_height_;
       ++line, y += line_height_) {
    const RECT row{0, y, client_width_, y + line_height_};
    if (row.bottom <= dirty.top || row.top >= dirty.bottom) continue;
    // The margins stay blank, as an edit control's do: the text is clipped to the room between.
    const RECT room{inset_left_, y, std::max(inset_left_, client_width_ - inset_right_),
                    row.bottom};
    fill(RECT{row.left, y, room.left, row.bottom});
    fill(RECT{room.right, y, row.right, row.bottom});
    const std::wstring& shown = lines_.Line(line);
    ::SetTextColor(context, text);
    ::SetBkColor(context, back);
    ::ExtTextOutW(context, x, y, ETO_OPAQUE | ETO_CLIPPED, &room, shown.data(),
                  static_cast<UINT>(shown.size()), nullptr);
    if (!selection || line < from.line || line > to.line) continue;
    const std::size_t start = line == from.line ? from.column : 0;
    const std::size_t end = line == to.line ? to.column : shown.size();
    if (end <= start) continue;
    // The selected part drawn over the line in the selection's colours, clipped to that part.
    RECT part{x + ColumnX({line, start}), y, x + ColumnX({line, end}), y + line_height_};
    part.left = std::max(part.left, room.left);
    part.right = std::min(part.right, room.right);
    if (part.right <= part.left) continue;
    ::SetTextColor(context, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
    ::SetBkColor(context, ::GetSysColor(COLOR_HIGHLIGHT));
    ::ExtTextOutW(context, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, shown.data(),
                  static_cast<UINT>(shown.size()), nullptr);
  }
  if (y < client_height_) fill(RECT{0, y, client_width_, client_height_});
  ::SelectObject(context, font_before);
}

void LogView::MoveCaret(LogPosition to, bool extend) {
  caret_ = lines_.Clamp(to);
  if (!extend) anchor_ = caret_;
  goal_x_ = -1;
  BringCaretIntoView();
  Refresh();
}

LogPosition LogView::CharLeft(LogPosition from) const {
  if (from.column > 0) {
    const std::wstring& text = lines_.Line(from.line);
    --from.column;
    if (from.column > 0 && IsLowSurrogate(text[from.column])) --from.column;
    return from;
  }
  if (from.line == 0) return from;
  return {from.line - 1, lines_.Line(from.line - 1).size()};
}

LogPosition LogView::CharRight(LogPosition from) const {
  if (lines_.Count() == 0) return from;
  const std::wstring& text = lines_.Line(from.line);
  if (from.column < text.size()) {
    ++from.column;
    if (from.column < text.size() && IsLowSurrogate(text[from.column])) ++from.column;
    return from;
  }
  if (from.line + 1 >= lines_.Count()) return from;
  return {from.line + 1, 0};
}

// Words are what lies between blanks, as the edit control's own word breaks have it.
LogPosition LogView::WordLeft(LogPosition from) const {
  if (from.column == 0) return CharLeft(from);
  const std::wstring& text = lines_.Line(from.line);
  while (from.column > 0 && std::iswspace(text[from.column - 1])) --from.column;
  while (from.column > 0 && !std::iswspace(text[from.column - 1])) --from.column;
  return from;
}

LogPosition LogView::WordRight(LogPosition from) const {
  if (lines_.Count() == 0) return from;
  const std::wstring& text = lines_.Line(from.line);
  if (from.column == text.size()) return CharRight(from);
  while (from.column < text.size() && !std::iswspace(text[from.column])) ++from.column;
  while (from.column < text.size() && std::iswspace(text[from.column])) ++from.column;
  return from;
}

void LogView::KeyDown(WPARAM key) {
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  const bool control = ::GetKeyState(VK_CONTROL) < 0;
  if (lines_.Count() == 0) return;
  switch (key) {
    case VK_LEFT:
      MoveCaret(control ? WordLeft(caret_) : CharLeft(caret_), shift);
      return;
    case VK_RIGHT:
      MoveCaret(control ? WordRight(caret_) : CharRight(caret_), shift);
      return;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      // Up and down keep the caret near where it was across the lines.
      const int goal = goal_x_ >= 0 ? goal_x_ : ColumnX(caret_);
      const long long step = key == VK_UP      ? -1
                             : key == VK_DOWN  ? 1
                             : key == VK_PRIOR ? -static_cast<long long>(Rows())
                                               : static_cast<long long>(Rows());
      const auto line = static_cast<std::size_t>(
          std::clamp<long long>(static_cast<long long>(caret_.line) + step, 0,
                                static_cast<long long>(lines_.Count()) - 1));
      if (key == VK_PRIOR || key == VK_NEXT) {
        // A page moves the view with the caret.
        const long long first = static_cast<long long>(first_line_) + step;
        SetView(static_cast<std::size_t>(std::max<long long>(first, 0)), left_);
      }
      MoveCaret({line, ColumnAt(line, goal)}, shift);
      goal_x_ = goal;
      return;
    }
    case VK_HOME:
      MoveCaret(control ? LogPosition{} : LogPosition{caret_.line, 0}, shift);
      return;
    case VK_END:
      MoveCaret(control ? lines_.End() : LogPosition{caret_.line, lines_.Line(caret_.line).size()},
                shift);
      return;
    case 'A':
      if (control) {
        anchor_ = {};
        MoveCaret(lines_.End(), true);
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

void LogView::Scroll(int bar, WORD request) {
  const bool vertical = bar == SB_VERT;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ::GetScrollInfo(window_, bar, &info);
  const long long line = vertical ? 1 : char_width_;
  const long long page =
      vertical ? Rows() : std::max(1, client_width_ - inset_left_ - inset_right_);
  long long position = vertical ? static_cast<long long>(first_line_) : left_;
  switch (request) {
    case SB_LINEUP:
      position -= line;
      break;
    case SB_LINEDOWN:
      position += line;
      break;
    case SB_PAGEUP:
      position -= page;
      break;
    case SB_PAGEDOWN:
      position += page;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      position = info.nTrackPos;
      break;
    case SB_TOP:
      position = 0;
      break;
    case SB_BOTTOM:
      position = info.nMax;
      break;
    default:
      return;
  }
  position = std::max<long long>(position, 0);
  if (vertical) {
    ScrollTo(static_cast<std::size_t>(position), left_);
  } else {
    ScrollTo(first_line_, static_cast<int>(std::min<long long>(position, INT_MAX)));
  }
}

void LogView::Wheel(short delta) {
  UINT lines_per_notch = 3;
  ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines_per_notch, 0);
  const long long per_notch =
      lines_per_notch == WHEEL_PAGESCROLL ? Rows() : static_cast<long long>(lines_per_notch);
  wheel_rest_ += delta;
  const int notches = wheel_rest_ / WHEEL_DELTA;
  wheel_rest_ -= notches * WHEEL_DELTA;
  const long long first = static_cast<long long>(first_line_) - notches * per_notch;
  ScrollTo(static_cast<std::size_t>(std::max<long long>(first, 0)), left_);
}

void LogView::Copy() const {
  const std::wstring text = lines_.TextBetween(anchor_, caret_);
  if (text.empty()) return;
  const OpenedClipboard clipboard(window_);
  if (!clipboard.Opened() || !::EmptyClipboard()) return;
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return;
  if (auto* copy = static_cast<wchar_t*>(::GlobalLock(memory))) {
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    ::GlobalUnlock(memory);
    if (::SetClipboardData(CF_UNICODETEXT, memory) != nullptr) return;  // the clipboard's now
  }
  ::GlobalFree(memory);
}

void LogView::SetText(const wchar_t* text) {
  lines_.Clear();
  std::wstring_view rest = text != nullptr ? std::wstring_view(text) : std::wstring_view();
  if (!rest.empty()) {
    for (std::size_t end; (end = rest.find(L"\r\n")) != std::wstring_view::npos;
         rest.remove_prefix(end + 2)) {
      std::wstring line(rest.substr(0, end));
      const int width = TextWidth(line);
      lines_.Append(std::move(line), width);
    }
    std::wstring line(rest);
    const int width = TextWidth(line);
    lines_.Append(std::move(line), width);
  }
  caret_ = anchor_ = {};
  first_line_ = 0;
  left_ = 0;
  Refresh();
}

LRESULT LogView::GetText(std::size_t room, wchar_t* out) const {
  if (room == 0 || out == nullptr) return 0;
  std::size_t written = 0;
  auto put = [&](std::wstring_view part) {
    const std::size_t taken = std::min(part.size(), room - 1 - written);
    std::copy_n(part.data(), taken, out + written);
    written += taken;
  };
  for (std::size_t line = 0; line < lines_.Count() && written + 1 < room; ++line) {
    if (line > 0) put(L"\r\n");
    put(lines_.Line(line));
  }
  out[written] = L'\0';
  return static_cast<LRESULT>(written);
}

LRESULT LogView::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  TakeInbox();
  switch (message) {
    case kTakeInbox:
      return 0;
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
      break;
    case WM_THEMECHANGED:
      ::CloseThemeData(::GetWindowTheme(window_));
      ::OpenThemeData(window_, L"Edit");
      ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_TIMER:
      if (wparam == kRepaintTimerId) ShowNewLines();
      return 0;
    case WM_SIZE:
      client_width_ = LOWORD(lparam);
      client_height_ = HIWORD(lparam);
      SetView(first_line_, left_);
      Refresh();
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(wparam));
      if (LOWORD(lparam) != 0) Refresh();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_GETTEXT:
      return GetText(wparam, reinterpret_cast<wchar_t*>(lparam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(lines_.TextLength());
    case WM_SETTEXT:
      SetText(reinterpret_cast<const wchar_t*>(lparam));
      return TRUE;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(std::max<std::size_t>(lines_.Count(), 1));
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(first_line_);
    case WM_GETDLGCODE:
      // As a multi-line edit control: every key is the log's (the window's loop takes Tab out),
      // and the dialog manager selects the whole text when Tab brings the focus in.
      return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_HASSETSEL;
    case EM_SETSEL: {
      // As an edit control counts: -1 as the start takes the selection away, -1 as the end is
      // the end of the text.
      const auto start = static_cast<std::ptrdiff_t>(wparam);
      const auto end = static_cast<std::ptrdiff_t>(lparam);
      if (start < 0) {
        MoveCaret(caret_, false);
        return 0;
      }
      anchor_ = lines_.PositionOf(static_cast<std::size_t>(start));
      MoveCaret(end < 0 ? lines_.End() : lines_.PositionOf(static_cast<std::size_t>(end)), true);
      return 0;
    }
    case EM_GETSEL: {
      const std::size_t from = lines_.OffsetOf(std::min(anchor_, caret_));
      const std::size_t to = lines_.OffsetOf(std::max(anchor_, caret_));
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(from);
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(to);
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
    case WM_SETFOCUS:
      focused_ = true;
      ::CreateCaret(window_, nullptr, 1, line_height_);
      PlaceCaret();
      ::ShowCaret(window_);
      ::InvalidateRect(window_, nullptr, FALSE);  // the selection shows
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      ::DestroyCaret();
      ::InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      if (!focused_) ::SetFocus(window_);
      ::SetCapture(window_);
      selecting_ = true;
      MoveCaret(PositionAt(static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))),
                (wparam & MK_SHIFT) != 0);
      return 0;
    case WM_MOUSEMOVE:
      if (selecting_) {
        MoveCaret(
            PositionAt(static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))),
            true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (selecting_) {
        selecting_ = false;
        ::ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      return 0;
    case WM_MOUSEWHEEL:
      Wheel(static_cast<short>(HIWORD(wparam)));
      return 0;
    case WM_VSCROLL:
      Scroll(SB_VERT, LOWORD(wparam));
      return 0;
    case WM_HSCROLL:
      Scroll(SB_HORZ, LOWORD(wparam));
      return 0;
    case WM_SYSCOLORCHANGE:
      ::InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_GETOBJECT:
      if (const LRESULT answer = AnswerGetObject(
              window_, wparam, lparam,
              [this](IAccessible* system) { return new LogAccessible(system, window_); })) {
        return answer;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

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
    self->window_ = nullptr;
    self->repaint_due_ = false;
    // The font may be deleted once its window is gone: the measuring context lets it go first.
    self->ReleaseMeasuring();
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

}  // namespace updater::win32
