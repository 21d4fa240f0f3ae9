// Text onto the system's clipboard, as Unicode text (CF_UNICODETEXT), in place of what it held.
#pragma once

#include <string_view>

#include "platform/windows_api.h"

namespace updater::win32 {

// Puts `text` on the clipboard for `owner`. When the clipboard cannot be opened (another program
// holds it) or the memory cannot be had, the clipboard keeps what it held; false then.
bool PutOnClipboard(HWND owner, std::wstring_view text);

}  // namespace updater::win32
