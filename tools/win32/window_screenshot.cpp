// window-screenshot.exe LANGUAGE OUTPUT.png: the Win32 window after a check against a small
// in-process update server, taken from the screen (under Wine on Xvfb for the README).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/wide_text.h"
#include "peer/update_server.h"
#include "tests/support/temp_folder.h"
#include "tools/win32/screenshot_window.h"
#include "tools/win32/window_png.h"
#include "update/messages.h"

int main(int argc, char** argv) {
  using namespace updater;
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-screenshot engl|russ OUTPUT.png\n");
    return 2;
  }
  test::TempFolder game;
  const std::vector<peer::ServedFile> files = {
      peer::MakeServedFile("data\\maps\\town.map", std::string(20000, '.'), true),
      peer::MakeServedFile("readme.txt", "Duskrun 1.6\n", false)};
  // On the default port when it is free, so that the picture shows what a player sees.
  std::unique_ptr<peer::UpdateServer> server;
  try {
    server = std::make_unique<peer::UpdateServer>(
        files, peer::ServerOptions{"127.0.0.1", 4040, std::nullopt});
  } catch (const std::exception&) {
    server = std::make_unique<peer::UpdateServer>(files);
  }

  const auto form = win32::ScreenshotWindow("window-screenshot", argv[1], game);
  if (!form) return 1;
  form->CsePort.SetValue(server->Port());
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::SetForegroundWindow(form->Handle());
  ::SendMessageW(form->BCheck, BM_CLICK, 0, 0);
  const std::wstring last_line = win32::Utf8ToWide(Text(Msg::CheckingEnd, form->Form().Language()));
  auto log_ends_with_last_line = [&] {
    std::wstring log(static_cast<std::size_t>(::GetWindowTextLengthW(form->MLog)) + 1, L'\0');
    log.resize(static_cast<std::size_t>(
        ::GetWindowTextW(form->MLog, log.data(), static_cast<int>(log.size()))));
    return log.size() >= last_line.size() &&
           log.compare(log.size() - last_line.size(), last_line.size(), last_line) == 0;
  };
  if (!win32::HandleMessagesUntil(
          [&] { return ::IsWindowEnabled(form->BCheck) && log_ends_with_last_line(); })) {
    std::fprintf(stderr, "window-screenshot: the check did not end\n");
    return 1;
  }
  ::RedrawWindow(form->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  win32::HandleMessages();
  return win32::SaveWindowPicture(form->Handle(), argv[2]) ? 0 : 1;
}
