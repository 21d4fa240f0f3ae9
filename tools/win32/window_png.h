// The Win32 window as it is on the screen, saved as a PNG: the README's pictures of it.
#pragma once

#include "platform/windows_api.h"

namespace updater::win32 {

// The window, frame and title bar included, into `path`; false when it cannot be written.
bool SaveWindowPicture(HWND window, const char* path);

}  // namespace updater::win32
