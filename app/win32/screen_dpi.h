// The screen setting (pixels per inch) that a window is drawn at, and the system's sizes at a
// setting. A per-monitor aware program asks the system for each window's own; the calls for that
// came with Windows 10 (1607), so they are looked up when the program starts, and on older
// systems the one setting of the whole screen stands in.
#pragma once

#include "platform/windows_api.h"

namespace updater::win32 {

// The setting of the screen that `window` is on.
int WindowDpi(HWND window);
// GetSystemMetrics(`index`) as it is at `dpi`.
int SystemMetricAt(int index, int dpi);
// The window rectangle of a window with `style` around `client`, its frame drawn at `dpi`.
RECT WindowRectAround(RECT client, DWORD style, int dpi);

}  // namespace updater::win32
