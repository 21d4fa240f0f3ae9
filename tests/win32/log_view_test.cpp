// The window's log control with real messages (under Wine on Xvfb in CI); the text's own rules
// (lines, caret steps, selection) are the form's tests'. Skipped when no window can be made (no
// display).
#include "app/win32/log_view.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/form/log_lines.h"
#include "app/win32/accessible_description.h"

namespace updater::win32 {
namespace {

using WideLines = std::vector<std::wstring>;

// The lines as the whole text, joined as the form's lines join them (their own tests' rule).
std::wstring Joined(const WideLines& lines) {
  form::LogLines joined;
  for (const std::wstring& line : lines) joined.Append(line, 0);
  return joined.Text();
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

SCROLLINFO ScrollOf(HWND window, int bar) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ::GetScrollInfo(window, bar, &info);
  return info;
}

int FirstVisibleLine(HWND log) {
  return static_cast<int>(::SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
}

// Sends `key` to the control with `held` keys down, as the thread's keyboard state reads them.
void Press(HWND log, WORD key, std::initializer_list<BYTE> held = {}) {
  BYTE state[256];
  ::GetKeyboardState(state);
  for (const BYTE down : held) state[down] |= 0x80;
  ::SetKeyboardState(state);
  ::SendMessageW(log, WM_KEYDOWN, key, 0);
  for (const BYTE down : held) state[down] &= 0x7F;
  ::SetKeyboardState(state);
}

bool EmptyTheClipboard() {
  if (!::OpenClipboard(nullptr)) return false;
  const bool emptied = ::EmptyClipboard() != 0;
  ::CloseClipboard();
  return emptied;
}

// The clipboard's Unicode text; "(none)" when it has none.
std::wstring ClipboardText() {
  if (!::OpenClipboard(nullptr)) return L"(clipboard not opened)";
  std::wstring text = L"(none)";
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* locked = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = locked;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

// A shown top-level window with the log in it, at the size the updater's window gives it.
class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) GTEST_SKIP() << "no window can be made here (no display)";
    ::ReleaseDC(nullptr, screen);
    parent_ = ::CreateWindowExW(0, L"STATIC", L"log", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                260, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (parent_ == nullptr) GTEST_SKIP() << "no window can be made here (no display)";
    font_ = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    ASSERT_TRUE(log_.Create(parent_, 7, RECT{8, 82, 217, 188}, font_, 96));
    ::UpdateWindow(parent_);
  }
  void TearDown() override {
    if (parent_ != nullptr) ::DestroyWindow(parent_);
    if (font_ != nullptr) ::DeleteObject(font_);
  }

  HWND Log() const { return log_.Handle(); }
  // A line's height in pixels: the font's.
  int LineHeight() const {
    TEXTMETRICW metrics{};
    const HDC screen = ::GetDC(Log());
    const HGDIOBJ before = ::SelectObject(screen, font_);
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, before);
    ::ReleaseDC(Log(), screen);
    return metrics.tmHeight;
  }
  void Append(const WideLines& lines) {
    for (const std::wstring& line : lines) log_.AppendLine(line);
  }
  // Paints now what the control would paint at its next chance.
  void PaintNow() const {
    ::RedrawWindow(Log(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
  }
  int LinesInView() const { return static_cast<int>(ScrollOf(Log(), SB_VERT).nPage); }

  static WideLines Numbered(int count) {
    WideLines lines;
    for (int i = 0; i < count; ++i)
      lines.push_back(L"Receive file" + std::to_wstring(i) + L" 4096 bytes.");
    return lines;
  }

  HWND parent_ = nullptr;
  HFONT font_ = nullptr;
  LogView log_;
};

TEST_F(LogViewTest, KeepsItsLinesAsTheWholeTextAndShowsTheLastFromItsStart) {
  EXPECT_EQ(TextOf(Log()), L"");
  EXPECT_EQ(::SendMessageW(Log(), EM_GETLINECOUNT, 0, 0), 1);
  const WideLines lines = Numbered(20);
  Append(lines);
  EXPECT_EQ(TextOf(Log()), Joined(lines));
  EXPECT_EQ(::SendMessageW(Log(), EM_GETLINECOUNT, 0, 0), 20);
  // A buffer too small for the whole text takes its start.
  wchar_t start[8];
  EXPECT_EQ(::SendMessageW(Log(), WM_GETTEXT, 8, reinterpret_cast<LPARAM>(start)), 7);
  EXPECT_EQ(std::wstring(start), Joined(lines).substr(0, 7));

  // The new last line at the bottom of the view, and its start at the left, however long.
  const SCROLLINFO down = ScrollOf(Log(), SB_VERT);
  EXPECT_GT(down.nPage, 2u);
  EXPECT_EQ(down.nMax, 19);
  EXPECT_EQ(down.nPos, 20 - static_cast<int>(down.nPage));
  EXPECT_EQ(FirstVisibleLine(Log()), down.nPos);
  log_.AppendLine(L"Receive " + std::wstring(400, L'x') + L" 1 bytes.");
  EXPECT_EQ(ScrollOf(Log(), SB_VERT).nPos, 21 - static_cast<int>(down.nPage));
  const SCROLLINFO sideways = ScrollOf(Log(), SB_HORZ);
  EXPECT_GT(sideways.nMax + 1, static_cast<int>(sideways.nPage));
  EXPECT_EQ(sideways.nPos, 0);

  // Read-only: nothing typed, pasted, cut, cleared, undone or replaced changes it.
  const std::wstring before = TextOf(Log());
  ::SendMessageW(Log(), WM_CHAR, L'x', 1);
  for (const UINT message : {WM_PASTE, WM_CUT, WM_CLEAR, WM_UNDO}) {
    ::SendMessageW(Log(), message, 0, 0);
  }
  ::SendMessageW(Log(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"typed"));
  EXPECT_EQ(TextOf(Log()), before);

  // The control's own look: a sunken edge and both scroll bars.
  EXPECT_NE(::GetWindowLongPtrW(Log(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  EXPECT_NE(::GetWindowLongPtrW(Log(), GWL_STYLE) & WS_HSCROLL, 0);
  EXPECT_NE(::GetWindowLongPtrW(Log(), GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_NE(::GetWindowLongPtrW(Log(), GWL_STYLE) & WS_TABSTOP, 0);
}

TEST_F(LogViewTest, KeyboardSelectsAndCopiesTheSelectionAsText) {
  const WideLines lines = {L"Begin checking...", L"Receive maps\\one.map 12 bytes.",
                           L"Done, for 0 seconds.", L"\u0416\U0001F600 \u0436", L"Checking end."};
  Append(lines);
  const BYTE ctrl = VK_CONTROL;
  const BYTE shift = VK_SHIFT;
  struct Key {
    WORD key;
    std::initializer_list<BYTE> held;
  };
  const struct {
    const char* what;
    std::vector<Key> keys;  // the last one copies (or a WM_COPY follows when `by_message`)
    bool by_message;
    std::wstring copied;
  } cases[] = {
      {"Ctrl+A, Ctrl+C", {{'A', {ctrl}}, {'C', {ctrl}}}, false, Joined(lines)},
      {"Ctrl+Home, Shift+Down twice, Ctrl+Insert",
       {{VK_HOME, {ctrl}}, {VK_DOWN, {shift}}, {VK_DOWN, {shift}}, {VK_INSERT, {ctrl}}},
       false,
       lines[0] + L"\r\n" + lines[1] + L"\r\n"},
      {"Ctrl+End, Shift+Home, WM_COPY", {{VK_END, {ctrl}}, {VK_HOME, {shift}}}, true, lines[4]},
      {"Ctrl+Home, Right, Shift+Right 4 times",
       {{VK_HOME, {ctrl}},
        {VK_RIGHT, {}},
        {VK_RIGHT, {shift}},
        {VK_RIGHT, {shift}},
        {VK_RIGHT, {shift}},
        {VK_RIGHT, {shift}}},
       true,
       L"egin"},
      {"a pair of surrogates is one step",
       {{VK_END, {ctrl}}, {VK_UP, {}}, {VK_HOME, {}}, {VK_RIGHT, {shift}}, {VK_RIGHT, {shift}}},
       true,
       L"\u0416\U0001F600"},
      {"Shift+Left over a line's end",
       {{VK_HOME, {ctrl}}, {VK_DOWN, {}}, {VK_LEFT, {shift}}, {VK_LEFT, {shift}}},
       true,
       L".\r\n"},
      {"Shift+End, then Shift+Ctrl+Left takes the last word back",
       {{VK_HOME, {ctrl}}, {VK_DOWN, {}}, {VK_END, {shift}}, {VK_LEFT, {shift, ctrl}}},
       true,
       L"Receive maps\\one.map 12 "},
      {"Shift+Ctrl+End from the middle",
       {{VK_END, {ctrl}}, {VK_UP, {}}, {VK_END, {}}, {VK_END, {ctrl, shift}}},
       true,
       L"\r\n" + lines[4]},
      {"Shift+PgDn from the start takes whole lines",
       {{VK_HOME, {ctrl}}, {VK_NEXT, {shift}}},
       true,
       L"(a page)"},
      {"nothing selected copies nothing", {{VK_HOME, {ctrl}}}, true, L"(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(EmptyTheClipboard());
    for (const Key& key : c.keys) Press(Log(), key.key, key.held);
    if (c.by_message) ::SendMessageW(Log(), WM_COPY, 0, 0);
    if (c.copied == L"(a page)") {
      // As many lines down as the view shows (or to the last line), from the first line's start.
      const std::size_t down = std::min(static_cast<std::size_t>(LinesInView()), lines.size() - 1);
      WideLines whole(lines.begin(), lines.begin() + static_cast<long>(down));
      EXPECT_EQ(ClipboardText(), Joined(whole) + L"\r\n");
    } else {
      EXPECT_EQ(ClipboardText(), c.copied);
    }
  }
}

TEST_F(LogViewTest, CtrlHomeAndCtrlEndShowTheFirstAndTheLastLine) {
  const WideLines lines = Numbered(50);
  Append(lines);
  log_.AppendLine(L"Receive " + std::wstring(300, L'y') + L" 1 bytes.");
  const int last_first = 51 - LinesInView();
  const struct {
    WORD key;
    std::initializer_list<BYTE> held;
    int first_visible;
    bool scrolled_sideways;
  } moves[] = {
      {VK_HOME, {VK_CONTROL}, 0, false},
      {VK_END, {VK_CONTROL}, last_first, true},  // the end of the long last line
      {VK_HOME, {VK_CONTROL, VK_SHIFT}, 0, false},
      {VK_NEXT, {}, LinesInView(), false},
      {VK_END, {VK_CONTROL, VK_SHIFT}, last_first, true},
      {VK_HOME, {}, last_first, false},
      {VK_PRIOR, {}, last_first - LinesInView(), false},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(testing::Message() << "key " << move.key << " to line " << move.first_visible);
    Press(Log(), move.key, move.held);
    EXPECT_EQ(FirstVisibleLine(Log()), move.first_visible);
    EXPECT_EQ(ScrollOf(Log(), SB_VERT).nPos, move.first_visible);
    EXPECT_EQ(ScrollOf(Log(), SB_HORZ).nPos > 0, move.scrolled_sideways);
  }
  // Ctrl+Home then Shift+Ctrl+End selected it all.
  ASSERT_TRUE(EmptyTheClipboard());
  Press(Log(), VK_HOME, {VK_CONTROL});
  Press(Log(), VK_END, {VK_CONTROL, VK_SHIFT});
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), TextOf(Log()));
}

TEST_F(LogViewTest, ScrollBarsAndTheWheelMoveTheView) {
  Append(Numbered(40));
  log_.AppendLine(L"Receive " + std::wstring(300, L'z') + L" 1 bytes.");
  const int page = LinesInView();
  const int bottom = 41 - page;
  const struct {
    UINT message;
    WPARAM request;
    int first_visible;
  } steps[] = {
      {WM_VSCROLL, SB_TOP, 0},
      {WM_VSCROLL, SB_LINEDOWN, 1},
      {WM_VSCROLL, SB_PAGEDOWN, 1 + page},
      {WM_VSCROLL, SB_LINEUP, page},
      {WM_VSCROLL, SB_BOTTOM, bottom},
      {WM_VSCROLL, SB_LINEDOWN, bottom},  // not past the end
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), bottom - 3},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), bottom - 3},  // half a notch: not yet
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), bottom - 6},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)), bottom},
      {WM_VSCROLL, SB_PAGEUP, bottom - page},
  };
  UINT wheel_lines = 3;
  ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &wheel_lines, 0);
  if (wheel_lines != 3) GTEST_SKIP() << "the wheel steps are for 3 lines a notch";
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.message << " " << step.request);
    ::SendMessageW(Log(), step.message, step.request, 0);
    EXPECT_EQ(FirstVisibleLine(Log()), step.first_visible);
    EXPECT_EQ(ScrollOf(Log(), SB_VERT).nPos, step.first_visible);
  }
  // Sideways over the widest line's pixels.
  const SCROLLINFO sideways = ScrollOf(Log(), SB_HORZ);
  ::SendMessageW(Log(), WM_HSCROLL, SB_PAGEDOWN, 0);
  EXPECT_GT(ScrollOf(Log(), SB_HORZ).nPos, 0);
  ::SendMessageW(Log(), WM_HSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(ScrollOf(Log(), SB_HORZ).nPos, sideways.nMax + 1 - static_cast<int>(sideways.nPage));
  ::SendMessageW(Log(), WM_HSCROLL, SB_TOP, 0);
  EXPECT_EQ(ScrollOf(Log(), SB_HORZ).nPos, 0);
}

TEST_F(LogViewTest, DroppingTheOldestLinesKeepsTheRestInOrder) {
  WideLines lines = Numbered(30);
  lines[3] = L"Receive " + std::wstring(300, L'w') + L" 1 bytes.";  // the widest, dropped below
  Append(lines);
  const int wide_range = ScrollOf(Log(), SB_HORZ).nMax;
  // The selection on line 12: it stays on that text.
  Press(Log(), VK_HOME, {VK_CONTROL});
  for (int i = 0; i < 12; ++i) Press(Log(), VK_DOWN);
  Press(Log(), VK_END, {VK_SHIFT});

  log_.DropOldestLines(10);
  EXPECT_EQ(TextOf(Log()), Joined(WideLines(lines.begin() + 10, lines.end())));
  EXPECT_EQ(log_.LineCount(), 20u);
  EXPECT_LT(ScrollOf(Log(), SB_HORZ).nMax, wide_range);
  EXPECT_EQ(ScrollOf(Log(), SB_VERT).nMax, 19);
  ASSERT_TRUE(EmptyTheClipboard());
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), lines[12]);

  log_.AppendLine(L"after");
  log_.DropOldestLines(5);
  lines.push_back(L"after");
  EXPECT_EQ(TextOf(Log()), Joined(WideLines(lines.begin() + 15, lines.end())));
  log_.DropOldestLines(100);
  EXPECT_EQ(TextOf(Log()), L"");
  EXPECT_EQ(log_.LineCount(), 0u);
  log_.AppendLine(L"again");
  EXPECT_EQ(TextOf(Log()), L"again");
}

// The pixels of `window`'s client area in rows [top, bottom): how many are not `background`,
// and the leftmost column of those (-1 when none).
struct Ink {
  int pixels = 0;
  int leftmost = -1;
};
Ink InkIn(HWND window, int top, int bottom, COLORREF background) {
  RECT client;
  ::GetClientRect(window, &client);
  const HDC context = ::GetDC(window);
  Ink ink;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < client.right; ++x) {
      if (::GetPixel(context, x, y) == background) continue;
      ++ink.pixels;
      if (ink.leftmost < 0 || x < ink.leftmost) ink.leftmost = x;
    }
  }
  ::ReleaseDC(window, context);
  return ink;
}

int CountOf(HWND window, COLORREF colour) {
  RECT client;
  ::GetClientRect(window, &client);
  const HDC context = ::GetDC(window);
  int count = 0;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) count += ::GetPixel(context, x, y) == colour ? 1 : 0;
  }
  ::ReleaseDC(window, context);
  return count;
}

TEST_F(LogViewTest, PaintingShowsTheLinesInViewInTheSystemColours) {
  const COLORREF background = ::GetSysColor(COLOR_WINDOW);
  const int height = LineHeight();
  RECT client;
  ::GetClientRect(Log(), &client);

  PaintNow();
  EXPECT_EQ(InkIn(Log(), 0, client.bottom, background).pixels, 0) << "empty";
  log_.AppendLine(L"Begin checking...");
  log_.AppendLine(L"");
  log_.AppendLine(L"Receive " + std::wstring(300, L'x') + L" 1 bytes.");
  PaintNow();
  // Lines at the top, one line's height each (the empty one blank), nothing below them; each
  // from its start at the left.
  const Ink first = InkIn(Log(), 0, 1 + height, background);
  const Ink empty = InkIn(Log(), 1 + height, 1 + 2 * height, background);
  const Ink long_line = InkIn(Log(), 1 + 2 * height, 1 + 3 * height, background);
  const Ink below = InkIn(Log(), 1 + 3 * height, client.bottom, background);
  EXPECT_GT(first.pixels, 40);
  EXPECT_GE(first.leftmost, 2);
  EXPECT_LE(first.leftmost, 8);
  EXPECT_EQ(empty.pixels, 0);
  EXPECT_GT(long_line.pixels, first.pixels);
  EXPECT_LE(long_line.leftmost, 8);
  EXPECT_EQ(below.pixels, 0);
  EXPECT_GT(CountOf(Log(), ::GetSysColor(COLOR_WINDOWTEXT)), 20);

  // With the focus, the selection shows in the system's selection colour; without, it does not.
  const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  ::SetForegroundWindow(parent_);
  ::SetFocus(Log());
  ASSERT_EQ(::GetFocus(), Log());
  Press(Log(), VK_END, {VK_CONTROL});
  Press(Log(), VK_HOME, {VK_CONTROL, VK_SHIFT});  // all of it, the long line from its start
  PaintNow();
  EXPECT_GT(CountOf(Log(), highlight), 3 * height);
  ::SetFocus(parent_);
  PaintNow();
  EXPECT_EQ(CountOf(Log(), highlight), 0);
}

// The border as a read-only edit control of the same size draws it (the theme's, when themed).
TEST_F(LogViewTest, BorderIsAReadOnlyEditControls) {
  const HWND edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                      WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 8, 8, 209,
                                      66, parent_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  PaintNow();
  ::RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
  // Each side's two outer pixels, at the middle of the side, in each window's own coordinates.
  auto border = [](HWND window) {
    RECT frame;
    ::GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const HDC context = ::GetWindowDC(window);
    std::vector<COLORREF> pixels;
    for (const int inward : {0, 1}) {
      pixels.push_back(::GetPixel(context, inward, height / 2));              // left
      pixels.push_back(::GetPixel(context, width / 3, inward));               // top
      pixels.push_back(::GetPixel(context, width / 3, height - 1 - inward));  // bottom
    }
    ::ReleaseDC(window, context);
    return pixels;
  };
  EXPECT_EQ(border(Log()), border(edit));
}

TEST_F(LogViewTest, MouseSelectsByClickDragAndShiftClick) {
  const WideLines lines = {L"Begin checking...", L"Receive two.txt 3 bytes.", L"Checking end."};
  Append(lines);
  const int height = LineHeight();
  auto row = [height](int line) { return 1 + line * height + height / 2; };
  const int far_right = 180;  // beyond every line's end
  auto mouse = [this](UINT message, int x, int y, WPARAM keys = 0) {
    ::SendMessageW(Log(), message, keys, MAKELPARAM(x, y));
  };

  ASSERT_TRUE(EmptyTheClipboard());
  mouse(WM_LBUTTONDOWN, 1, row(0), MK_LBUTTON);  // left of the text: its start
  mouse(WM_MOUSEMOVE, far_right, row(0), MK_LBUTTON);
  mouse(WM_MOUSEMOVE, far_right, row(1), MK_LBUTTON);
  mouse(WM_LBUTTONUP, far_right, row(1));
  EXPECT_EQ(::GetFocus(), Log());
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), lines[0] + L"\r\n" + lines[1]);

  // A move without the button held selects nothing more; Shift+click extends from the anchor.
  mouse(WM_MOUSEMOVE, 1, row(2));
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), lines[0] + L"\r\n" + lines[1]);
  mouse(WM_LBUTTONDOWN, far_right, row(2), MK_LBUTTON | MK_SHIFT);
  mouse(WM_LBUTTONUP, far_right, row(2));
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), TextOf(Log()));

  // A click alone selects nothing.
  ASSERT_TRUE(EmptyTheClipboard());
  mouse(WM_LBUTTONDOWN, far_right, row(1), MK_LBUTTON);
  mouse(WM_LBUTTONUP, far_right, row(1));
  ::SendMessageW(Log(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), L"(none)");
}

TEST_F(LogViewTest, ScreenReadersReadAReadOnlyTextFieldWithTheWholeText) {
  const ComApartment com;
  Append({L"Begin checking...", L"Checking end."});
  IAccessible* object = nullptr;
  ASSERT_TRUE(SUCCEEDED(::AccessibleObjectFromWindow(Log(), OBJID_CLIENT, __uuidof(IAccessible),
                                                     reinterpret_cast<void**>(&object))));
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  EXPECT_EQ(object->get_accRole(self, &role), S_OK);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
  VARIANT state{};
  EXPECT_EQ(object->get_accState(self, &state), S_OK);
  EXPECT_NE(state.lVal & STATE_SYSTEM_READONLY, 0);
  EXPECT_NE(state.lVal & STATE_SYSTEM_FOCUSABLE, 0);
  BSTR value = nullptr;
  EXPECT_EQ(object->get_accValue(self, &value), S_OK);
  EXPECT_EQ(std::wstring(value != nullptr ? value : L""), L"Begin checking...\r\nChecking end.");
  ::SysFreeString(value);
  object->Release();
}

}  // namespace
}  // namespace updater::win32
