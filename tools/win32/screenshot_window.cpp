/*
 * Makes a main window set up for a picture and handles the calling thread's messages in rounds:
 * ask the condition, sleep until input or a time limit, then empty the queue.
 */
#include "tools/win32/screenshot_window.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace updater::win32 {

std::unique_ptr<MainWindow> ScreenshotWindow(const char* tool, const char* language,
                                             test::TempFolder& game) {
  form::FormSetup setup;
  setup.config = game.ProfileOf(std::string("[Game Options]\r\nLanguage=") + language +
                                "\r\nRemoteHost_0=update.duskrun.example\r\n");
  setup.check.default_host = "localhost";
  setup.check.game_folder = game.Game();
  auto form = MainWindow::Create(::GetModuleHandleW(nullptr), std::move(setup));
  if (!form) std::fprintf(stderr, "%s: no window can be made (no display)\n", tool);
  return form;
}

void HandleMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

bool HandleMessagesUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    // Empties the queue before the next wait, which wakes for new input only and would sleep on
    // messages already seen. Its 100 ms limit still lets `done` be asked again when no message
    // comes.
    HandleMessages();
  }
  return true;
}

}  // namespace updater::win32
