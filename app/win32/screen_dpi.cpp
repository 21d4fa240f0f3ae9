/*
 * Finds the pixels per inch a window is drawn at, and sizes system metrics and window frames for
 * such a setting. The three public functions share one table of user32 calls, filled on first use.
 * A null entry sends its function to the older call, which knows only one setting for the whole
 * screen.
 */
#include "app/win32/screen_dpi.h"

namespace updater::win32 {
namespace {

struct PerMonitorCalls {
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  int(WINAPI* metrics_for_dpi)(int, UINT) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

template <typename Function>
void Find(HMODULE module, const char* name, Function& function) {
  // The documented way to reach a call that older systems lack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
  function = reinterpret_cast<Function>(::GetProcAddress(module, name));
#pragma GCC diagnostic pop
}

const PerMonitorCalls& Calls() {
  // Initialised once, even if threads race to the first call, and only read afterwards.
  static const PerMonitorCalls calls = [] {
    PerMonitorCalls found;
    if (const HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
      Find(user, "GetDpiForWindow", found.dpi_for_window);
      Find(user, "GetSystemMetricsForDpi", found.metrics_for_dpi);
      Find(user, "AdjustWindowRectExForDpi", found.adjust_for_dpi);
    }
    return found;
  }();
  return calls;
}

int ScreenDpi() {
  int dpi = 96;
  if (const HDC screen = ::GetDC(nullptr)) {
    dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int WindowDpi(HWND window) {
  if (Calls().dpi_for_window != nullptr && window != nullptr) {
    // Zero means an invalid window handle; the screen's setting then answers instead.
    if (const UINT dpi = Calls().dpi_for_window(window); dpi != 0) return static_cast<int>(dpi);
  }
  return ScreenDpi();
}

int SystemMetricAt(int index, int dpi) {
  if (Calls().metrics_for_dpi != nullptr) {
    return Calls().metrics_for_dpi(index, static_cast<UINT>(dpi));
  }
  // Rounds to the nearest pixel: 17 at a screen setting of 96 becomes 26 at 144.
  return ::MulDiv(::GetSystemMetrics(index), dpi, ScreenDpi());
}

RECT WindowRectAround(RECT client, DWORD style, int dpi) {
  // The frame is computed without a menu or extended styles, so a window having either needs more
  // room.
  if (Calls().adjust_for_dpi == nullptr ||
      !Calls().adjust_for_dpi(&client, style, FALSE, 0, static_cast<UINT>(dpi))) {
    ::AdjustWindowRectEx(&client, style, FALSE, 0);
  }
  return client;
}

}  // namespace updater::win32
