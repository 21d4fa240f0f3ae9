// What the screenshot tools share: the window as a player sees it in a fresh game folder, and the
// handling of the thread's messages while a check runs.
#pragma once

#include <functional>
#include <memory>

#include "app/win32/main_window.h"
#include "tests/support/temp_folder.h"

namespace updater::win32 {

// The window over `game`, with the server list and default host of the pictures, in `language`
// ("engl" or "russ"); null when no window can be made (no display, said on stderr by `tool`).
std::unique_ptr<MainWindow> ScreenshotWindow(const char* tool, const char* language,
                                             test::TempFolder& game);

// Handles the messages that wait for this thread.
void HandleMessages();
// Handles them until `done` holds (true) or 30 s have passed (false).
bool HandleMessagesUntil(const std::function<bool()>& done);

}  // namespace updater::win32
