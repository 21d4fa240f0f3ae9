// The Win32 window with real controls and real messages (under Wine on Xvfb in CI). Skipped when
// no window can be made (no display).
#include "app/win32/main_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/form/window_layout.h"
#include "app/win32/accessible_description.h"
#include "app/win32/colour_contrast.h"
#include "app/win32/wide_text.h"
#include "peer/update_server.h"
#include "tests/support/gate.h"
#include "tests/support/progress_peer.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/write_gate.h"

namespace updater::win32 {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const char kEnglish[] =
    "[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=first.example\r\n"
    "RemoteHost_1=second.example\r\n";

std::string TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return WideToUtf8(text);
}

Lines LogLines(const MainWindow& form) {
  Lines lines;
  const std::string text = TextOf(form.MLog);
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Where a control lies in the window's client area.
RECT PlaceOf(HWND control) {
  RECT place;
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

void ExpectPlace(HWND control, int left, int top, int width, int height) {
  const RECT place = PlaceOf(control);
  EXPECT_EQ(place.left, left);
  EXPECT_EQ(place.top, top);
  EXPECT_EQ(place.right - place.left, width);
  EXPECT_EQ(place.bottom - place.top, height);
}

// Handles the thread's messages until `done` holds: the worker's calls arrive as sent messages,
// and waiting for messages wakes for each of them. Keys go through the window's own keyboard
// handling first, as in the program's message loop.
bool PumpUntil(const std::function<bool()>& done, MainWindow* keys_for = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // from windows of earlier tests
      if (keys_for != nullptr && keys_for->TranslateKeys(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// Ticks the wait timer by hand until the button has been painted with a fill of `share`.
bool DrawnWith(MainWindow& form, double share) {
  return PumpUntil([&] {
    form.WaitTimerTimer();
    return form.CheckLook().DrawnShare() == share;
  });
}

// What a screen reader reads of a control: its name and its description ("" for none).
struct AccessibleReading {
  std::string name;
  std::string description;
  bool operator==(const AccessibleReading&) const = default;
};

void PrintTo(const AccessibleReading& reading, std::ostream* out) {
  *out << "{name \"" << reading.name << "\", description \"" << reading.description << "\"}";
}

std::string Utf8Of(BSTR text) {
  return text != nullptr ? WideToUtf8(text) : std::string();
}

// nullopt when the control gives no accessible object.
std::optional<AccessibleReading> ReadAccessible(HWND control) {
  IAccessible* object = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object)))) {
    return std::nullopt;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  AccessibleReading reading;
  BSTR text = nullptr;
  if (SUCCEEDED(object->get_accName(self, &text))) reading.name = Utf8Of(text);
  ::SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(object->get_accDescription(self, &text))) reading.description = Utf8Of(text);
  ::SysFreeString(text);
  object->Release();
  return reading;
}

std::optional<std::string> AccessibleDescriptionOf(HWND control) {
  const std::optional<AccessibleReading> reading = ReadAccessible(control);
  if (!reading) return std::nullopt;
  return reading->description;
}

bool LogHas(const MainWindow& form, const std::string& line) {
  const Lines lines = LogLines(form);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How many pixels of the button's row `row`, as it is on the screen, have `colour`.
int PixelsOf(HWND button, int row, COLORREF colour) {
  RECT size;
  ::GetClientRect(button, &size);
  const HDC context = ::GetDC(button);
  int count = 0;
  for (int x = 0; x < size.right; ++x) count += ::GetPixel(context, x, row) == colour ? 1 : 0;
  ::ReleaseDC(button, context);
  return count;
}

class MainWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<MainWindow> Make(std::string_view config) {
    form::FormSetup setup;
    setup.config = game_.ProfileOf(config);
    setup.check.default_host = "127.0.0.1";
    setup.check.game_folder = game_.Game();
    setup.check.timeouts = {5s, 5s};
    setup.log_copy = [this](std::string_view line) {
      const std::lock_guard lock(sink_mutex_);
      sink_lines_.emplace_back(line);
    };
    setup.end_process = [this](CheckOutcome) { ++process_ends_; };
    return MainWindow::Create(::GetModuleHandleW(nullptr), std::move(setup));
  }

  // The window, shown; the test is skipped when there is no display.
  std::unique_ptr<MainWindow> Shown(std::string_view config) {
    auto form = Make(config);
    if (form) {
      ::ShowWindow(form->Handle(), SW_SHOW);
      ::UpdateWindow(form->Handle());
    }
    return form;
  }

  static bool WaitForIdle(MainWindow& form) {
    return PumpUntil([&] {
      const Lines lines = LogLines(form);
      return ::IsWindowEnabled(form.BCheck) && !lines.empty() && lines.back() == "Checking end.";
    });
  }

  static void Click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }

  // Handles this thread's messages until the check has read the fields and greeted the peer.
  static bool WaitUntilGreeted(test::ScriptPeer& peer) {
    auto greeted = std::async(std::launch::async,
                              [&] { return peer.WaitForReceived(test::kHello.size(), 20s); });
    return PumpUntil([&] { return greeted.wait_for(0s) == std::future_status::ready; }) &&
           greeted.get();
  }

  // Handles this thread's messages until the check has closed its connection.
  static bool WaitUntilClosed(test::ScriptPeer& peer) {
    auto closed = std::async(std::launch::async, [&] { return peer.ClientClosed(); });
    return PumpUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }) &&
           closed.get();
  }

  // The lines the form's copy got; a check's worker adds them.
  Lines SinkLines() {
    const std::lock_guard lock(sink_mutex_);
    return sink_lines_;
  }

  test::TempFolder game_;
  std::atomic<int> process_ends_{0};
  std::mutex sink_mutex_;
  Lines sink_lines_;
};

#define SKIP_WITHOUT_WINDOW(form) \
  if (!(form)) GTEST_SKIP() << "no window can be made here (no display)"

TEST_F(MainWindowTest, LayoutMatchesTheDesign) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  if (dpi != 96) GTEST_SKIP() << "the design is checked at 96 dpi; this screen has " << dpi;

  RECT client;
  ::GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 225);
  EXPECT_EQ(client.bottom, 196);
  const LONG_PTR style = ::GetWindowLongPtrW(form->Handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);

  ExpectPlace(form->CbHost, 8, 24, 145, 21);
  // The port field and its buttons beside it fill the field's place between them.
  const RECT port = PlaceOf(form->CsePort.Handle());
  const RECT buttons = PlaceOf(form->CsePort.Buttons());
  ExpectPlace(form->CsePort.Handle(), 159, 24, buttons.left - 159, 22);
  ExpectPlace(form->CsePort.Buttons(), port.right, 24, 217 - port.right, 22);
  EXPECT_GT(buttons.right - buttons.left, 8);
  ExpectPlace(form->BCheck, 8, 51, 209, 25);
  ExpectPlace(form->MLog, 8, 82, 209, 106);
  EXPECT_EQ(PlaceOf(form->LHost).left, 16);
  EXPECT_EQ(PlaceOf(form->LHost).top, 5);
  EXPECT_EQ(PlaceOf(form->LPort).left, 167);
  EXPECT_EQ(PlaceOf(form->LPort).top, 5);

  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(form->BCheck, WM_GETFONT, 0, 0)),
                           sizeof font, &font));
  EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
  EXPECT_EQ(font.lfHeight, -11);

  EXPECT_EQ(::SendMessageW(form->CbHost, CB_GETMINVISIBLE, 0, 0), 8);
  EXPECT_NE(::GetWindowLongPtrW(form->MLog, GWL_STYLE) & WS_HSCROLL, 0);
  EXPECT_NE(::GetWindowLongPtrW(form->MLog, GWL_STYLE) & WS_VSCROLL, 0);
  ::SendMessageW(form->MLog, WM_CHAR, L'x', 1);  // read-only
  ::SendMessageW(form->MLog, WM_PASTE, 0, 0);
  EXPECT_EQ(::GetWindowLongPtrW(form->BCheck, GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
  EXPECT_TRUE(LogLines(*form).empty());
  EXPECT_EQ(TextOf(form->CsePort.Handle()), "4040");

  // Tab order: host, port, button, log, and round again.
  const HWND window = form->Handle();
  COMBOBOXINFO host_parts{};
  host_parts.cbSize = sizeof host_parts;
  ASSERT_TRUE(::GetComboBoxInfo(form->CbHost, &host_parts));
  const HWND order[] = {form->CsePort.Handle(), form->BCheck, form->MLog, form->CbHost};
  HWND at = form->CbHost;
  for (const HWND expected : order) {
    at = ::GetNextDlgTabItem(window, at, FALSE);
    if (at == host_parts.hwndItem) at = form->CbHost;  // the combo box's own edit part
    EXPECT_EQ(at, expected);
  }
}

// The manifest's DPI entries, read as the system reads the program's manifest (each in its own
// namespace, where a misplaced entry counts as none): aware of each monitor's setting, version 2
// where the system knows it (Windows 10 1703), the first version on Windows 10 1607, and
// "true/pm" for the systems before that; so Windows leaves the scaling to the window on every
// screen and never stretches its pixels.
std::wstring ManifestSetting(const wchar_t* settings_namespace, const wchar_t* name) {
  wchar_t value[256] = {};
  SIZE_T length = 0;
  if (!::QueryActCtxSettingsW(0, nullptr, settings_namespace, name, value, std::size(value),
                              &length)) {
    return L"(none)";
  }
  return value;
}

TEST(ProgramManifest, AsksForPerMonitorAwarenessWithItsFallbacks) {
  EXPECT_EQ(
      ManifestSetting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
      L"PerMonitorV2, PerMonitor");
  EXPECT_EQ(ManifestSetting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
            L"true/pm");
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

int FontHeightOf(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  if (handle == nullptr || ::GetObjectW(handle, sizeof font, &font) == 0) return 0;
  return font.lfHeight;
}

// The text's height in the control's font.
int TextHeightIn(HWND control) {
  const HDC context = ::GetDC(control);
  const HGDIOBJ previous =
      ::SelectObject(context, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  ::GetTextExtentPoint32W(context, L"Host", 4, &size);
  ::SelectObject(context, previous);
  ::ReleaseDC(control, context);
  return size.cy;
}

// Every place and the font as designed, scaled to `dpi`.
void ExpectLayoutAt(const MainWindow& form, int dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
  RECT client;
  ::GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, form::ScaledClientSize(dpi).width);
  EXPECT_EQ(client.bottom, form::ScaledClientSize(dpi).height);
  const auto at = [dpi](form::Place designed) { return form::ScaledPlace(designed, dpi); };
  const form::Place host = at(form::kHostFieldPlace);
  const RECT host_place = PlaceOf(form.CbHost);
  EXPECT_EQ(host_place.left, host.left);
  EXPECT_EQ(host_place.top, host.top);
  EXPECT_EQ(host_place.right - host_place.left, host.width);
  const form::Place port = at(form::kPortFieldPlace);
  const RECT buttons = PlaceOf(form.CsePort.Buttons());
  ExpectPlace(form.CsePort.Handle(), port.left, port.top, buttons.left - port.left, port.height);
  ExpectPlace(form.CsePort.Buttons(), buttons.left, port.top, port.left + port.width - buttons.left,
              port.height);
  EXPECT_GT(buttons.right - buttons.left, form::ScaledPixels(8, dpi));
  const form::Place check = at(form::kCheckButtonPlace);
  ExpectPlace(form.BCheck, check.left, check.top, check.width, check.height);
  const form::Place log = at(form::kLogPlace);
  ExpectPlace(form.MLog, log.left, log.top, log.width, log.height);
  for (const auto& [label, designed] : {std::pair{form.LHost, form::kHostLabelPlace},
                                        std::pair{form.LPort, form::kPortLabelPlace}}) {
    const RECT place = PlaceOf(label);
    EXPECT_EQ(place.left, at(designed).left);
    EXPECT_EQ(place.top, at(designed).top);
    EXPECT_EQ(place.bottom - place.top, TextHeightIn(label));  // sized to its text
  }
  for (const HWND control :
       {form.LHost, form.CbHost, form.LPort, form.CsePort.Handle(), form.BCheck, form.MLog}) {
    EXPECT_EQ(FontHeightOf(control), form::FontHeight(dpi)) << TextOf(control);
  }
}

// At whatever setting the screen has (the Wine tests run this at 96 and at 192 dpi).
TEST_F(MainWindowTest, LayoutIsTheDesignScaledToTheScreensSetting) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  const int dpi = static_cast<int>(::GetDpiForWindow(form->Handle()));
  // Set by the run on a screen of another setting, which must not pass at 96 dpi unnoticed.
  if (const char* expected = std::getenv("UPDATER_EXPECTED_DPI")) {
    EXPECT_EQ(dpi, std::atoi(expected));
  }
  ExpectLayoutAt(*form, dpi);
}

// The window moved to a screen of another setting: the system suggests where it goes and how big
// it is there; the window takes that and lays its controls and font out at the new setting from
// the designed sizes (so that going back gives the design again, never a size rounded twice).
TEST_F(MainWindowTest, ADpiChangeLaysTheWindowOutAgainFromTheDesign) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  const int first_dpi = static_cast<int>(::GetDpiForWindow(form->Handle()));
  const LONG style = static_cast<LONG>(::GetWindowLongPtrW(form->Handle(), GWL_STYLE));
  RECT before;
  ::GetWindowRect(form->Handle(), &before);
  const int label_height = TextHeightIn(form->LHost);
  for (const int dpi : {144, 192, 120, first_dpi}) {
    // As the system suggests it: the frame (drawn at this thread's setting under Wine) around the
    // new client size, moved a little.
    const form::Size client = form::ScaledClientSize(dpi);
    RECT suggested{0, 0, client.width, client.height};
    ::AdjustWindowRectEx(&suggested, static_cast<DWORD>(style), FALSE, 0);
    ::OffsetRect(&suggested, before.left + 30 - suggested.left, before.top + 20 - suggested.top);
    ::SendMessageW(form->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    RECT now;
    ::GetWindowRect(form->Handle(), &now);
    EXPECT_TRUE(::EqualRect(&now, &suggested)) << dpi;
    ExpectLayoutAt(*form, dpi);
    if (dpi == 192 && first_dpi == 96) {
      EXPECT_GT(TextHeightIn(form->LHost), label_height);
    }
  }
  // The log, its font changed, still shows what it is given.
  form->Form().AppendLog("Begin checking...");
  EXPECT_EQ(LogLines(*form), Lines{"Begin checking..."});
}

// Sends key presses as the keyboard would, `shift` held around them.
void TypeKey(WORD key, bool shift = false) {
  std::vector<INPUT> keys;
  auto add = [&keys](WORD code, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(input);
  };
  if (shift) add(VK_SHIFT, false);
  add(key, false);
  add(key, true);
  if (shift) add(VK_SHIFT, true);
  ASSERT_EQ(::SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)), keys.size());
}

// Real Tab presses through the message loop: the log, which as a multi-line edit takes keys for
// itself, is left with Tab and Shift+Tab like every other control.
TEST_F(MainWindowTest, TabAndShiftTabGoRoundThroughEveryControl) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  ::SetForegroundWindow(form->Handle());
  auto focus_in = [](HWND control) {
    const HWND focus = ::GetFocus();
    return focus == control || ::IsChild(control, focus);
  };
  const struct {
    HWND from;
    bool shift;
    HWND to;
  } moves[] = {
      {form->CbHost, false, form->CsePort.Handle()},
      {form->CsePort.Handle(), false, form->BCheck},
      {form->BCheck, false, form->MLog},
      {form->MLog, false, form->CbHost},
      {form->MLog, true, form->BCheck},
      {form->CbHost, true, form->MLog},
  };
  form->Form().AppendLog("Begin checking...");
  form->Form().AppendLog("No update needed.");
  for (const auto& move : moves) {
    SCOPED_TRACE(TextOf(move.to) + (move.shift ? " by Shift+Tab" : " by Tab"));
    ::SetFocus(move.from);
    ASSERT_TRUE(focus_in(move.from));
    ::SendMessageW(form->MLog, EM_SETSEL, 0, 0);
    TypeKey(VK_TAB, move.shift);
    EXPECT_TRUE(PumpUntil([&] { return focus_in(move.to); }, form.get()));
    if (move.to == form->MLog) {
      // Tabbed into, the log is selected whole, as an edit control is: ready to be copied.
      DWORD start = 1, end = 0;
      ::SendMessageW(form->MLog, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(end, static_cast<DWORD>(::GetWindowTextLengthW(form->MLog)));
    }
  }
}

// The form's texts per language are the form's tests'; here, that the controls show them, letters
// beyond ASCII included.
TEST_F(MainWindowTest, CaptionsReachTheControls) {
  const auto form = Make("");
  SKIP_WITHOUT_WINDOW(form);
  EXPECT_EQ(TextOf(form->Handle()), "Обновления     v1.6");
  EXPECT_EQ(TextOf(form->LHost), "Хост");
  EXPECT_EQ(TextOf(form->LPort), "Порт");
  EXPECT_EQ(TextOf(form->BCheck), "Проверить");
}

TEST_F(MainWindowTest, ServerListFillsTheDropDownAndKeepsTheDefaultHost) {
  const auto with_servers = Make(kEnglish);
  SKIP_WITHOUT_WINDOW(with_servers);
  ASSERT_EQ(::SendMessageW(with_servers->CbHost, CB_GETCOUNT, 0, 0), 2);
  wchar_t item[64];
  ::SendMessageW(with_servers->CbHost, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(std::wstring(item), L"second.example");
  EXPECT_EQ(with_servers->Form().HostText(), "127.0.0.1");

  const auto without = Make("[Game Options]\r\nLanguage=engl\r\n");
  EXPECT_EQ(::SendMessageW(without->CbHost, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(without->Form().HostText(), "127.0.0.1");

  // A launcher writes the file in the system's code page (Windows-1251 on the game's clients),
  // and the list shows the names as that code page reads them, as the file calls read names.
  const auto cyrillic = Make(
      "[Game Options]\r\nRemoteHost_0=\xF1\xE5\xF0\xE2\xE5\xF0.\xF0\xF4\r\n"
      "RemoteHost_1=\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84\r\n");
  ASSERT_EQ(::SendMessageW(cyrillic->CbHost, CB_GETCOUNT, 0, 0), 2);
  std::vector<std::wstring> shown;
  switch (::GetACP()) {
    case 1251:
      shown = {L"\u0441\u0435\u0440\u0432\u0435\u0440.\u0440\u0444",  // "сервер.рф"
               L"\u0421\u0403\u0420\u00B5\u0421\u0402\u0420\u0406\u0420\u00B5\u0421\u0402."
               L"\u0421\u0402\u0421\u201E"};  // its UTF-8 bytes, letter by letter
      break;
    case 1252:
      shown = {L"\u00F1\u00E5\u00F0\u00E2\u00E5\u00F0.\u00F0\u00F4",
               L"\u00D1\uFFFD\u00D0\u00B5\u00D1\u20AC\u00D0\u00B2\u00D0\u00B5\u00D1\u20AC."
               L"\u00D1\u20AC\u00D1\u201E"};  // 0x81 reads as a control character: hidden
      break;
    default:
      GTEST_SKIP() << "code page " << ::GetACP() << ": the names are for 1251 and 1252";
  }
  for (const WPARAM index : {0, 1}) {
    ::SendMessageW(cyrillic->CbHost, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(std::wstring(item), shown[index]) << index;
  }
}

// Typing the start of a listed host completes it; the field shows the name from its start, the
// completed part selected so that typing on replaces it.
TEST_F(MainWindowTest, HostCompletionShowsTheNameFromItsStart) {
  const auto form = Shown(
      "[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=update.example.com\r\n"
      "RemoteHost_1=mirror-of-the-updates.a-long-host-name.example.com\r\n");
  SKIP_WITHOUT_WINDOW(form);
  COMBOBOXINFO host_parts{};
  host_parts.cbSize = sizeof host_parts;
  ASSERT_TRUE(::GetComboBoxInfo(form->CbHost, &host_parts));
  const HWND edit = host_parts.hwndItem;
  const struct {
    const wchar_t* typed;
    const char* completed;
  } cases[] = {
      {L"upd", "update.example.com"},
      {L"mir", "mirror-of-the-updates.a-long-host-name.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.completed);
    ::SetFocus(edit);
    ::SetWindowTextW(form->CbHost, L"");
    for (const wchar_t* key = c.typed; *key != L'\0'; ++key) {
      ::SendMessageW(edit, WM_CHAR, *key, 1);
    }
    ::UpdateWindow(edit);
    EXPECT_EQ(form->Form().HostText(), c.completed);
    DWORD from = 0, to = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 3u);
    EXPECT_EQ(to, std::string(c.completed).size());
    // The first letter where the field's text begins, not scrolled out on the left.
    EXPECT_EQ(::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    const LRESULT first = ::SendMessageW(edit, EM_POSFROMCHAR, 0, 0);
    EXPECT_GE(static_cast<short>(LOWORD(first)), 0);
    // Typing on replaces the completed part.
    ::SendMessageW(edit, WM_CHAR, L'x', 1);
    EXPECT_EQ(TextOf(form->CbHost), std::string(c.completed, 3) + "x");
  }
}

// The port field's rules are the form's tests'; here, that the field's text, its leaving, its
// keys and its buttons go through them.
TEST_F(MainWindowTest, PortFieldReadsLeavesAndStepsThroughTheRules) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  const HWND port = form->CsePort.Handle();
  // Reading: the form's reading of the field's text, and its replacement shown in the field.
  ::SetWindowTextA(port, "abc");
  EXPECT_EQ(form->Form().PortValue(), 0);
  EXPECT_EQ(TextOf(port), "0");
  // Leaving.
  ::SetFocus(port);
  ::SetWindowTextA(port, "70000");
  ::SetFocus(form->CbHost);
  EXPECT_EQ(TextOf(port), "65535");
  // The arrow keys and the buttons, each way.
  const struct {
    WPARAM key;
    const char* after;
  } keys[] = {{VK_UP, "4041"}, {VK_DOWN, "4039"}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.key);
    form->CsePort.SetValue(4040);
    ::SendMessageW(port, WM_KEYDOWN, key.key, 0);
    EXPECT_EQ(TextOf(port), key.after);
  }
  const HWND buttons = form->CsePort.Buttons();
  const HWND notified = ::GetParent(buttons);
  form->CsePort.SetValue(80);
  NMUPDOWN change{{buttons, 0, UDN_DELTAPOS}, 1, 1};
  ::SendMessageW(notified, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  EXPECT_EQ(TextOf(port), "81");
  change.iDelta = -1;
  ::SendMessageW(notified, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  ::SendMessageW(notified, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  EXPECT_EQ(TextOf(port), "79");
}

void HandlePendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// The colours that the window shows in `place` (its client coordinates), its controls' drawing
// included, with how many pixels have each.
std::map<COLORREF, int> ColoursIn(HWND window, RECT place) {
  std::map<COLORREF, int> colours;
  const HDC context = ::GetDC(window);
  for (int y = place.top; y < place.bottom; ++y) {
    for (int x = place.left; x < place.right; ++x) ++colours[::GetPixel(context, x, y)];
  }
  ::ReleaseDC(window, context);
  return colours;
}

// The buttons stay on the screen, beside the text, while the field has the focus and is typed in,
// and the highest port shows whole.
TEST_F(MainWindowTest, PortButtonsStayDrawnAndFiveDigitsShowWhole) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  ::SetForegroundWindow(form->Handle());
  const HWND port = form->CsePort.Handle();
  const HWND window = form->Handle();
  // The right part of the field's place, where the buttons are.
  RECT place = PlaceOf(port);
  place.left = PlaceOf(form->CsePort.Buttons()).left;
  place.right = PlaceOf(form->CsePort.Buttons()).right;
  // Buttons: a face in several shades with dark arrows on it; an edit painted over them leaves a
  // plain background.
  auto dark = [](COLORREF colour) {
    return GetRValue(colour) < 0x80 && GetGValue(colour) < 0x80 && GetBValue(colour) < 0x80;
  };
  auto buttons_on_screen = [&]() -> testing::AssertionResult {
    ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    const std::map<COLORREF, int> colours = ColoursIn(window, place);
    int dark_pixels = 0;
    for (const auto& [colour, count] : colours) dark_pixels += dark(colour) ? count : 0;
    if (colours.size() >= 4 && dark_pixels >= 2) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    for (const auto& [colour, count] : colours) {
      failure << std::hex << colour << ": " << std::dec << count << "; ";
    }
    return failure;
  };
  ASSERT_TRUE(buttons_on_screen());
  ::SetFocus(port);
  HandlePendingMessages();
  EXPECT_TRUE(buttons_on_screen()) << "with the focus";
  ::SendMessageW(port, WM_CHAR, L'1', 1);
  HandlePendingMessages();
  EXPECT_TRUE(buttons_on_screen()) << "typed in";

  form->CsePort.SetValue(65535);
  ::SendMessageW(port, EM_SETSEL, 5, 5);  // the caret at the end, as after typing
  ::UpdateWindow(port);
  EXPECT_TRUE(buttons_on_screen()) << "at 65535";
  RECT inside;
  ::GetClientRect(port, &inside);
  const LRESULT margins = ::SendMessageW(port, EM_GETMARGINS, 0, 0);
  const int first_left = static_cast<short>(LOWORD(::SendMessageW(port, EM_POSFROMCHAR, 0, 0)));
  const int last_left = static_cast<short>(LOWORD(::SendMessageW(port, EM_POSFROMCHAR, 4, 0)));
  const HDC context = ::GetDC(port);
  const HGDIOBJ previous =
      ::SelectObject(context, reinterpret_cast<HGDIOBJ>(::SendMessageW(port, WM_GETFONT, 0, 0)));
  SIZE digit{};
  ::GetTextExtentPoint32W(context, L"5", 1, &digit);
  ::SelectObject(context, previous);
  ::ReleaseDC(port, context);
  EXPECT_GE(first_left, 0);
  EXPECT_LE(last_left + digit.cx, inside.right - HIWORD(margins));
  // Nothing lies over the text: the buttons begin where the field ends.
  EXPECT_GE(PlaceOf(form->CsePort.Buttons()).left, PlaceOf(port).right);
}

TEST_F(MainWindowTest, LongLogLinesAreNotWrappedAndShownFromTheirStart) {
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  const std::string long_line = "Receive " + std::string(300, 'x') + " 1 bytes.";
  form->Form().AppendLog("Begin checking...");
  form->Form().AppendLog(long_line);
  EXPECT_EQ(LogLines(*form), (Lines{"Begin checking...", long_line}));
  EXPECT_EQ(::SendMessageW(form->MLog, EM_GETLINECOUNT, 0, 0), 2);
  SCROLLINFO sideways{};
  sideways.cbSize = sizeof sideways;
  sideways.fMask = SIF_ALL;
  ASSERT_TRUE(::GetScrollInfo(form->MLog, SB_HORZ, &sideways));
  EXPECT_GT(sideways.nMax - sideways.nMin + 1, static_cast<int>(sideways.nPage));  // scrolls
  EXPECT_EQ(sideways.nPos, 0);
  EXPECT_EQ(SinkLines(), LogLines(*form));
}

// The wait caption's cycle is the form's tests'; here, that a click starts a check, the timer's
// tick reaches the caption and the disabled button starts nothing more.
TEST_F(MainWindowTest, AClickStartsACheckWhoseCaptionTheTimerAnimates) {
  test::ScriptPeer peer;
  test::Gate checked;  // holds the check at the greeting until the caption has been seen
  peer.Expect(test::kHello).Run([&] { checked.Wait(); }).Close();
  peer.Start();
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  ::KillTimer(form->Handle(), MainWindow::kWaitTimerId);  // ticks are driven by hand below
  form->CsePort.SetValue(peer.Port());

  Click(form->BCheck);
  EXPECT_FALSE(::IsWindowEnabled(form->BCheck));
  EXPECT_EQ(TextOf(form->BCheck), "Wait");
  for (const char* expected : {"Wait", ".Wait."}) {
    ::SendMessageW(form->Handle(), WM_TIMER, MainWindow::kWaitTimerId, 0);
    EXPECT_EQ(TextOf(form->BCheck), expected);
  }
  // A click on the disabled button starts nothing.
  Click(form->BCheck);
  checked.Open();
  ASSERT_TRUE(WaitForIdle(*form));
  EXPECT_EQ(TextOf(form->BCheck), "Check");
  EXPECT_EQ(LogLines(*form),
            (Lines{"Begin checking...", "Server responce fail.", "Checking end."}));
  // The worker copies each line once the window shows it.
  EXPECT_TRUE(PumpUntil([&] { return SinkLines() == LogLines(*form); }))
      << "copied: " << testing::PrintToString(SinkLines());
}

// One check as a person makes it: a mouse click on the button, through the system's input.
TEST_F(MainWindowTest, WholeChecksByClickAddTheirLinesBelowEachOther) {
  peer::UpdateServer server({peer::MakeServedFile("maps\\one.map", "map data", true),
                             peer::MakeServedFile("two.txt", "two", false)});
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  form->CsePort.SetValue(server.Port());
  ::SetForegroundWindow(form->Handle());

  RECT button;
  ::GetWindowRect(form->BCheck, &button);
  ::SetCursorPos((button.left + button.right) / 2, (button.top + button.bottom) / 2);
  INPUT press[2] = {};
  press[0].type = press[1].type = INPUT_MOUSE;
  press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(::SendInput(2, press, sizeof(INPUT)), 2u);
  ASSERT_TRUE(PumpUntil([&] { return !LogLines(*form).empty(); }));
  ASSERT_TRUE(WaitForIdle(*form));
  // The click gave the button the focus; disabled during the check, it has it back now, and
  // Enter on it starts the next check.
  EXPECT_EQ(::GetFocus(), form->BCheck);
  INPUT enter[2] = {};
  enter[0].type = enter[1].type = INPUT_KEYBOARD;
  enter[0].ki.wVk = enter[1].ki.wVk = VK_RETURN;
  enter[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(::SendInput(2, enter, sizeof(INPUT)), 2u);
  ASSERT_TRUE(PumpUntil([&] { return LogLines(*form).size() > 7; }, form.get()));
  ASSERT_TRUE(WaitForIdle(*form));

  const Lines first = {
      "Begin checking...",
      "Receive maps\\one.map " +
          std::to_string(peer::MakeServedFile("", "map data", true).payload.size()) + " bytes.",
      "Done, for 0 seconds.",
      "Receive two.txt 3 bytes.",
      "Done, for 0 seconds.",
      "Update complete.",
      "Checking end."};
  Lines expected = first;
  for (const char* line : {"Begin checking...", "No update needed.", "Checking end."}) {
    expected.emplace_back(line);
  }
  EXPECT_EQ(LogLines(*form), expected);
  EXPECT_EQ(game_.Read("maps/one.map"), "map data");
  EXPECT_EQ(game_.Read("two.txt"), "two");
  EXPECT_EQ(process_ends_.load(), 0);
}

// Waiting for a file write before the end is the form's tests'; here, that closing the window
// reaches the form, and that the check goes on to its end without its window.
TEST_F(MainWindowTest, ClosingDuringACheckEndsTheProcess) {
  test::ScriptPeer peer;
  peer.Expect(test::kHello).Stall(1000ms).Close();
  peer.Start();
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  form->CsePort.SetValue(peer.Port());
  Click(form->BCheck);
  ASSERT_TRUE(WaitUntilGreeted(peer));

  const HWND window = form->Handle();
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(process_ends_.load(), 1);
  EXPECT_FALSE(::IsWindow(window));
  // Its calls to the window are dropped as this thread handles its messages, and it closes the
  // connection.
  EXPECT_TRUE(WaitUntilClosed(peer));
}

// Counts the calls that a check's worker sends to a window (from a subclass, which sees them before
// the window's own procedure does).
LRESULT CALLBACK CountCallsToWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR calls) {
  if (message == MainWindow::kRunOnWindowThread) ++*reinterpret_cast<int*>(calls);
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(window, CountCallsToWindow, id);
  return ::DefSubclassProc(window, message, wparam, lparam);
}

// The peer holds the check after the greeting until the window is gone; the check then goes on to
// its end with nobody to show it, and none of its calls reaches the window or the form.
TEST_F(MainWindowTest, AWindowDestroyedWhileItsCheckRunsIsNeverReached) {
  test::Gate window_gone;
  test::ScriptPeer peer;
  test::HeldAfterHelloNothingToFetch(peer, [&] { window_gone.Wait(); });
  peer.Start();
  auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  form->CsePort.SetValue(peer.Port());
  Click(form->BCheck);
  ASSERT_TRUE(WaitUntilGreeted(peer));
  const HWND window = form->Handle();
  int calls_after_the_greeting = 0;
  ASSERT_TRUE(::SetWindowSubclass(window, CountCallsToWindow, 1,
                                  reinterpret_cast<DWORD_PTR>(&calls_after_the_greeting)));

  form.reset();
  EXPECT_FALSE(::IsWindow(window));
  window_gone.Open();
  ASSERT_TRUE(WaitUntilClosed(peer));
  EXPECT_EQ(peer.Received(), test::kHello + test::kListRequest + test::kBye);
  EXPECT_EQ(calls_after_the_greeting, 0);
  EXPECT_EQ(SinkLines(), Lines{"Begin checking..."});  // the form's copy heard nothing more
  EXPECT_EQ(process_ends_.load(), 0);
}

TEST_F(MainWindowTest, ProgressFillFollowsAPayloadThatArrivesInPieces) {
  test::ProgressPeer peer;
  const std::string total = std::to_string(peer.Payload().size());
  const std::string piece = std::to_string(peer.Payload().size() / test::ProgressPeer::kPieces);
  const ComApartment com;  // as the program's entry has it: screen readers are answered
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  ::KillTimer(form->Handle(), MainWindow::kWaitTimerId);  // ticks are driven by hand below
  form->CsePort.SetValue(peer.Port());
  // Idle, the button is the system's to describe.
  const std::optional<AccessibleReading> idle = ReadAccessible(form->BCheck);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->name, "Check");
  Click(form->BCheck);

  // At the Receive line: the button is drawn by the window, nothing in yet.
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*form, "Receive big.bin " + total + " bytes."); }));
  form->WaitTimerTimer();
  EXPECT_EQ(form->CheckLook().FillShare(), 0.0);
  EXPECT_EQ(::GetWindowLongPtrW(form->BCheck, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(AccessibleDescriptionOf(form->BCheck), "0 of " + total + " bytes");

  peer.SendFirstPiece();
  ASSERT_TRUE(DrawnWith(*form, 0.25));
  // The progress is the description; the name is still the caption, as the system reads it.
  EXPECT_EQ(ReadAccessible(form->BCheck),
            (AccessibleReading{TextOf(form->BCheck), piece + " of " + total + " bytes"}));
  // The fill covers the left quarter of the face, and only that.
  const ProgressButton::Colours colours = form->CheckLook().LastColours();
  RECT size;
  ::GetClientRect(form->BCheck, &size);
  const int row = 4;  // above the caption
  const int filled = PixelsOf(form->BCheck, row, colours.fill);
  EXPECT_GT(filled, size.right / 4 - 6);
  EXPECT_LT(filled, size.right / 4 + 2);
  const HDC context = ::GetDC(form->BCheck);
  EXPECT_EQ(::GetPixel(context, size.right / 8, row), colours.fill);
  // The caption reads on the fill and on the face as they are on the screen.
  const COLORREF face = ::GetPixel(context, size.right - 6, size.bottom / 2);
  ::ReleaseDC(form->BCheck, context);
  EXPECT_EQ(face, colours.face);
  EXPECT_GE(ContrastRatio(colours.caption, face), kReadableContrast);
  EXPECT_GE(ContrastRatio(colours.caption, colours.fill), kReadableContrast);
  EXPECT_NE(colours.fill, face);

  {
    // Holding the save keeps the payload whole and the file's turn not yet over, as an unpack
    // does.
    std::lock_guard hold_the_save(FileWriteGate());
    peer.SendTheRest();
    ASSERT_TRUE(DrawnWith(*form, 1.0));
    EXPECT_EQ(AccessibleDescriptionOf(form->BCheck), total + " of " + total + " bytes");
  }
  ASSERT_TRUE(WaitForIdle(*form));
  EXPECT_EQ(form->CheckLook().FillShare(), 0.0);
  EXPECT_EQ(form->CheckLook().DrawnShare(), 0.0);
  // The system's own push button again, with no fill.
  EXPECT_EQ(::GetWindowLongPtrW(form->BCheck, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  ::UpdateWindow(form->BCheck);
  EXPECT_EQ(PixelsOf(form->BCheck, row, colours.fill), 0);
  EXPECT_EQ(TextOf(form->BCheck), "Check");
  EXPECT_EQ(ReadAccessible(form->BCheck), idle);
  EXPECT_EQ(game_.Read(test::ProgressPeer::kName), std::optional<std::string>(peer.Payload()));
}

TEST_F(MainWindowTest, NoProgressWhenACheckFetchesNothing) {
  game_.Write("same.txt", "same");
  test::ScriptPeer peer;
  test::Gate after_bye;
  // The checksum of "same" as "%u": nothing to fetch.
  test::GreetAndList(peer, test::ListBody({{"same.txt", "4233163076"}}))
      .Expect(test::kBye)
      .Run([&] { after_bye.Wait(); })
      .Close();
  peer.Start();
  const auto form = Shown(kEnglish);
  SKIP_WITHOUT_WINDOW(form);
  ::KillTimer(form->Handle(), MainWindow::kWaitTimerId);
  form->CsePort.SetValue(peer.Port());
  Click(form->BCheck);
  ASSERT_TRUE(PumpUntil([&] { return LogHas(*form, "No update needed."); }));
  form->WaitTimerTimer();
  ::UpdateWindow(form->BCheck);
  EXPECT_FALSE(::IsWindowEnabled(form->BCheck));
  EXPECT_EQ(form->CheckLook().FillShare(), 0.0);
  EXPECT_EQ(form->CheckLook().DrawnShare(), 0.0);
  EXPECT_EQ(PixelsOf(form->BCheck, 4, form->CheckLook().LastColours().fill), 0);
  after_bye.Open();
  ASSERT_TRUE(WaitForIdle(*form));
}

TEST(ProgressButtonColours, CaptionAndFillAreReadableOnAnyFace) {
  for (const COLORREF face :
       {::GetSysColor(COLOR_BTNFACE), RGB(255, 255, 255), RGB(0xF0, 0xF0, 0xF0),
        RGB(0x20, 0x20, 0x20), RGB(0x80, 0x80, 0x80)}) {
    SCOPED_TRACE(face);
    const ProgressButton::Colours colours = ProgressButton::Choose(face);
    EXPECT_EQ(colours.face, face);
    EXPECT_GE(ContrastRatio(colours.caption, colours.face), kReadableContrast);
    EXPECT_GE(ContrastRatio(colours.caption, colours.fill), kReadableContrast);
    EXPECT_NE(colours.fill, colours.face);
  }
}

}  // namespace
}  // namespace updater::win32
