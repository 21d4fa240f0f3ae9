#include "app/win32/main_window.h"

#include <commctrl.h>

#include "app/form/window_layout.h"
#include "app/win32/screen_dpi.h"
#include "app/win32/wide_text.h"

namespace updater::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"MainWindow";
constexpr int kHostListRows = 8;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// SetWindowSubclass and RemoveWindowSubclass identify a subclass by procedure and this number
// together, so both calls must pass the same one.
constexpr UINT_PTR kHostEditSubclass = 1;

std::wstring WindowText(HWND window) {
  // One character more than the text, since GetWindowTextW also writes a terminating null. The
  // resize below trims to the count really copied, so an empty field gives an empty string.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ::DefWindowProcW;  // replaced per window once it is created
  window_class.hInstance = instance;
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  // LoadIconW yields the standard large size, so the small caption icon is loaded separately at
  // the size the system asks for.
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                   ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // Windows expects a system colour index plus one here, so that index 0 can be told from no brush
  // at all.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  // A class left registered by an earlier window of this process counts as success, so Create can
  // be called more than once.
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

MainWindow::~MainWindow() {
  form_.reset();
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  if (big_icon_ != nullptr) ::DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) ::DestroyIcon(small_icon_);
}

std::unique_ptr<MainWindow> MainWindow::Create(HINSTANCE instance, form::FormSetup setup) {
  // The constructor is private, so make_unique cannot reach it. If Build fails halfway, the
  // destructor cleans up whatever exists, as the window and font handles start out null.
  std::unique_ptr<MainWindow> form(new MainWindow());
  if (!form->Build(instance, std::move(setup))) return nullptr;
  return form;
}

bool MainWindow::Build(HINSTANCE instance, form::FormSetup setup) {
  static const bool controls_ready = [] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
    return ::InitCommonControlsEx(&controls) != 0;
  }();
  (void)controls_ready;
  if (!RegisterWindowClass(instance)) return false;

  // 1. The form and its controls, as designed, at the setting of the screen the window is on.
  if (const HDC screen = ::GetDC(nullptr)) {
    ::ReleaseDC(nullptr, screen);
  } else {
    return false;  // no display
  }
  window_ = ::CreateWindowExW(0, kWindowClass, L"", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (window_ == nullptr) return false;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
  dpi_ = WindowDpi(window_);
  const form::Size client = form::ScaledClientSize(dpi_);
  const RECT frame = WindowRectAround(RECT{0, 0, client.width, client.height}, kWindowStyle, dpi_);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Created in tab order (the order of the members): host field, port field, button, log; placed
  // by LayOut.
  auto control = [&](DWORD ex_style, const wchar_t* window_class, DWORD style, int id) {
    return ::CreateWindowExW(ex_style, window_class, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                             window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
  };
  CbHost =
      control(0, WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kHostId);
  ::SendMessageW(CbHost, CB_SETMINVISIBLE, kHostListRows, 0);
  COMBOBOXINFO host_parts{};
  host_parts.cbSize = sizeof host_parts;
  if (::GetComboBoxInfo(CbHost, &host_parts) && host_parts.hwndItem != nullptr) {
    host_edit_ = host_parts.hwndItem;
    ::SetWindowSubclass(host_parts.hwndItem, HostEditProc, kHostEditSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
  }
  LHost = control(0, WC_STATICW, SS_LEFT | SS_NOPREFIX, kHostLabelId);
  font_ = MakeFont(dpi_);
  CsePort.Create(window_, kPortId, Bounds(form::kPortFieldPlace), font_, dpi_);
  LPort = control(0, WC_STATICW, SS_LEFT | SS_NOPREFIX, kPortLabelId);
  BCheck = control(0, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, kCheckId);
  check_look_.Attach(BCheck);
  check_description_.Attach(BCheck);
  if (!log_.Create(window_, kLogId, Bounds(form::kLogPlace), font_, dpi_)) return false;
  MLog = log_.Handle();
  LayOut();

  ::SetTimer(window_, kWaitTimerId, form::kWaitTickMs, nullptr);

  // 2. to 7.
  form::FormView& view = *this;
  form_ = std::make_unique<form::SharedForm>(view, std::make_unique<Win32UiThread>(window_),
                                             std::move(setup));
  return true;
}

// On the window's own thread the action runs directly. From another thread SendMessage blocks
// until Handle returns, so the pointer to the caller's action stays valid throughout. Handle
// answers 1 after running it; a window whose user data is already cleared answers 0 through
// DefWindowProcW, and the caller gets false.
bool Win32UiThread::RunAndWait(const std::function<void()>& action) {
  if (::GetCurrentThreadId() == window_thread_) {
    action();
    return true;
  }
  // A window destroyed meanwhile makes SendMessage return without running the call.
  return ::SendMessageW(window_, MainWindow::kRunOnWindowThread, 0,
                        reinterpret_cast<LPARAM>(&action)) != 0;
}

HFONT MainWindow::MakeFont(int dpi) {
  return ::CreateFontW(form::FontHeight(dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

RECT MainWindow::Bounds(form::Place place) const {
  const form::Place scaled = form::ScaledPlace(place, dpi_);
  return RECT{scaled.left, scaled.top, scaled.left + scaled.width, scaled.top + scaled.height};
}

void MainWindow::LayOut() {
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  auto place = [&](HWND control, form::Place designed) {
    const RECT bounds = Bounds(designed);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::SetWindowPos(control, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(CbHost, form::kHostFieldPlace);
  place(LHost, form::kHostLabelPlace);
  SizeLabelToText(LHost);
  CsePort.Place(Bounds(form::kPortFieldPlace), font_, dpi_);
  place(LPort, form::kPortLabelPlace);
  SizeLabelToText(LPort);
  place(BCheck, form::kCheckButtonPlace);
  log_.Place(Bounds(form::kLogPlace), font_, dpi_);
  SetIcons();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::SetIcons() {
  // The system's icon sizes at this setting, each drawn from the icon's nearest image.
  const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  auto load = [&](int width_index, int height_index) {
    return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                           SystemMetricAt(width_index, dpi_),
                                           SystemMetricAt(height_index, dpi_), LR_DEFAULTCOLOR));
  };
  const HICON big = load(SM_CXICON, SM_CYICON);
  const HICON small = load(SM_CXSMICON, SM_CYSMICON);
  if (big != nullptr) ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small != nullptr) {
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  if (big != nullptr) {
    if (big_icon_ != nullptr) ::DestroyIcon(big_icon_);
    big_icon_ = big;
  }
  if (small != nullptr) {
    if (small_icon_ != nullptr) ::DestroyIcon(small_icon_);
    small_icon_ = small;
  }
}

void MainWindow::ChangeDpi(int dpi, const RECT& suggested) {
  if (dpi <= 0) return;
  dpi_ = dpi;
  // The new font goes to every control before the old one is deleted.
  const HFONT old_font = font_;
  font_ = MakeFont(dpi_);
  LayOut();
  if (old_font != nullptr) ::DeleteObject(old_font);
  // Where the system suggests: the window's size at the new setting, on the screen it moved to.
  ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::SetTitle(std::string_view text) {
  ::SetWindowTextW(window_, Utf8ToWide(text).c_str());
}

void MainWindow::SetHostLabel(std::string_view text) {
  ::SetWindowTextW(LHost, Utf8ToWide(text).c_str());
  SizeLabelToText(LHost);
}

void MainWindow::SetPortLabel(std::string_view text) {
  ::SetWindowTextW(LPort, Utf8ToWide(text).c_str());
  SizeLabelToText(LPort);
}

// Hosts are appended to what the list already holds, in the order given unless the box sorts. Each
// converted string is a temporary that lives until its SendMessage call returns.
void MainWindow::SetServerList(std::span<const std::string> hosts) {
  // The edit text stays as it is.
  for (const std::string& host : hosts) {
    ::SendMessageW(CbHost, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(host).c_str()));
  }
}

void MainWindow::SetHostText(std::string_view text) {
  ::SetWindowTextW(CbHost, Utf8ToWide(text).c_str());
}

std::string MainWindow::PortText() const {
  return CsePort.Text();
}

void MainWindow::SetPortText(std::string_view text) {
  CsePort.SetText(text);
}

void MainWindow::SetCheckCaption(std::string_view text) {
  ::SetWindowTextW(BCheck, Utf8ToWide(text).c_str());
}

void MainWindow::EnableCheck(bool enabled) {
  // The look changes before the button is enabled or disabled, so a repaint caused by EnableWindow
  // already finds the new state.
  check_look_.SetRunning(!enabled);
  ::EnableWindow(BCheck, enabled ? TRUE : FALSE);
}

bool MainWindow::CheckHasFocus() const {
  // GetFocus knows only the calling thread's focus, so the answer has meaning on the window's
  // thread alone.
  return ::GetFocus() == BCheck;
}

void MainWindow::GiveFocusBackToCheck() {
  // Disabling the focused button left the window without focus: the keyboard gets it back.
  if (::GetFocus() == nullptr && ::GetActiveWindow() == window_) ::SetFocus(BCheck);
}

void MainWindow::ShowCheckProgress(std::uint32_t received, std::uint32_t total,
                                   std::string_view description) {
  check_look_.ShowProgress(received, total);
  check_description_.Set(Utf8ToWide(description));
}

void MainWindow::SizeLabelToText(HWND label) {
  const std::wstring text = WindowText(label);
  const HDC context = ::GetDC(label);
  // A fresh device context holds the system font, so the label's font is selected for measuring
  // and the previous one put back before release. SWP_NOMOVE keeps the top left corner, so the
  // label grows or shrinks to the right and downwards.
  const HGDIOBJ previous = ::SelectObject(context, font_);
  SIZE size{};
  ::GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(context, previous);
  ::ReleaseDC(label, context);
  ::SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

// True means the message is finished with, and the message loop then neither translates nor
// dispatches it. The two special keys are tested first because IsDialogMessageW would handle them
// differently.
bool MainWindow::TranslateKeys(MSG& message) {
  // Enter on the focused button clicks it (the button is not a default button, so the dialog
  // keys would not).
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && message.hwnd == BCheck &&
      ::IsWindowEnabled(BCheck)) {
    ::SendMessageW(BCheck, BM_CLICK, 0, 0);
    return true;
  }
  // The log, as a multi-line edit, takes every key for itself and would keep the focus: Tab and
  // Shift+Tab leave it as they leave the other controls.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && message.hwnd == MLog) {
    // GetKeyState sets the top bit while the key is down, which makes the value negative.
    const bool backwards = ::GetKeyState(VK_SHIFT) < 0;
    if (const HWND next = ::GetNextDlgTabItem(window_, MLog, backwards)) ::SetFocus(next);
    return true;
  }
  // IsDialogMessageW dispatches the messages it takes, so dispatching them again would deliver
  // them twice.
  return ::IsDialogMessageW(window_, &message) != 0;
}

std::string MainWindow::HostText() const {
  return WideToUtf8(WindowText(CbHost));
}

void MainWindow::AppendLogLine(std::string_view line) {
  // The class reports that it takes log lines from any thread, so this can run off the window's
  // thread; keep it to log_ and touch no other member here.
  log_.AppendLine(Utf8ToWide(line));
}

void MainWindow::DropOldestLogLines(std::size_t count) {
  log_.DropOldestLines(count);
}

// Completes the typed host text from the list, the rest of the completion selected so that
// typing on replaces it.
void MainWindow::CompleteHostText() {
  // After Backspace or Delete the completion would put back at once what the user had just
  // removed.
  if (host_deleting_) return;
  const std::wstring typed = WindowText(CbHost);
  if (typed.empty()) return;
  // Searches the whole list from its start for the first entry beginning with the typed text,
  // ignoring case.
  const LRESULT found = ::SendMessageW(CbHost, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(typed.c_str()));
  if (found == CB_ERR) return;
  const LRESULT length = ::SendMessageW(CbHost, CB_GETLBTEXTLEN, found, 0);
  // An entry no longer than the typed text has nothing to add.
  if (length <= static_cast<LRESULT>(typed.size())) return;
  std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(CbHost, CB_GETLBTEXT, found, reinterpret_cast<LPARAM>(item.data()));
  // Drops the terminating null that CB_GETLBTEXT wrote. With "ex" typed and "example" found, the
  // field becomes "ex" + "ample" and characters 2 to 7 are selected; the typed part keeps its own
  // upper or lower case.
  item.resize(static_cast<std::size_t>(length));
  ::SetWindowTextW(CbHost, (typed + item.substr(typed.size())).c_str());
  if (host_edit_ == nullptr) {
    ::SendMessageW(CbHost, CB_SETEDITSEL, 0, MAKELPARAM(typed.size(), -1));
    return;
  }
  // The caret at the start scrolls the field to the name's beginning; the selection is then made
  // from its end back to the typed part, so that the caret (which the field keeps in view) stays
  // there and the name shows from its start.
  ::SendMessageW(host_edit_, EM_SETSEL, 0, 0);
  ::SendMessageW(host_edit_, EM_SETSEL, static_cast<WPARAM>(length),
                 static_cast<LPARAM>(typed.size()));
}

LRESULT CALLBACK MainWindow::HostEditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR, DWORD_PTR self_data) {
  auto* self = reinterpret_cast<MainWindow*>(self_data);
  // Each key press sets the flag afresh, before the edit changes its text and CBN_EDITUPDATE leads
  // to CompleteHostText. The next ordinary key therefore turns completion on again.
  if (message == WM_KEYDOWN) self->host_deleting_ = wparam == VK_DELETE || wparam == VK_BACK;
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(window, HostEditProc, kHostEditSubclass);
  return ::DefSubclassProc(window, message, wparam, lparam);
}

LRESULT MainWindow::Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunOnWindowThread:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 1;  // ran
    case WM_COMMAND:
      // A disabled button is never clicked by the user, but a program can still send it a click:
      // a check runs only when the button is there to be clicked.
      if (LOWORD(wparam) == kCheckId && HIWORD(wparam) == BN_CLICKED && ::IsWindowEnabled(BCheck) &&
          form_) {
        BCheckClick();
      } else if (LOWORD(wparam) == kHostId && HIWORD(wparam) == CBN_EDITUPDATE) {
        CompleteHostText();
      }
      return 0;
    case WM_NOTIFY:
      if (CsePort.ButtonsNotified(*reinterpret_cast<const NMHDR*>(lparam))) {
        return 1;  // the buttons keep their own position
      }
      break;
    case WM_DRAWITEM:
      if (wparam == kCheckId) {
        check_look_.Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (wparam == kWaitTimerId && form_) WaitTimerTimer();
      return 0;
    case WM_DPICHANGED:
      ChangeDpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back when the window is active again.
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window, focus)) focus_to_restore_ = focus;
      }
      break;
    case WM_SETFOCUS: {
      const HWND target = focus_to_restore_ != nullptr && ::IsWindow(focus_to_restore_) &&
                                  ::IsWindowEnabled(focus_to_restore_)
                              ? focus_to_restore_
                              : ::GetNextDlgTabItem(window, nullptr, FALSE);
      if (target != nullptr) ::SetFocus(target);
      return 0;
    }
    case WM_CLOSE:
      if (form_) form_->Closing();
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::KillTimer(window, kWaitTimerId);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // No object is attached before Build stores it or after WM_DESTROY clears it, and messages do
  // arrive at such times, WM_NCDESTROY among them.
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(window, message, wparam, lparam);
}

}  // namespace updater::win32
