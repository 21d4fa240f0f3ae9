// progress-screenshot.exe LANGUAGE OUTPUT.png: the Win32 window while a download is under way,
// with its progress in the Check button, taken from the screen (under Wine on Xvfb for the
// README). The check is a real one, against a scripted server that sends 40% of a 10 MiB file and
// holds there until the picture is taken.
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "tests/support/protocol_bytes.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "tools/win32/screenshot_window.h"
#include "tools/win32/window_png.h"

int main(int argc, char** argv) {
  using namespace updater;
  if (argc != 3) {
    std::fprintf(stderr, "usage: progress-screenshot engl|russ OUTPUT.png\n");
    return 2;
  }
  test::TempFolder game;
  const std::string payload(std::size_t{10} << 20, 'o');
  const std::size_t shown = std::size_t{4} << 20;
  std::promise<void> taken;
  std::shared_future<void> picture_taken = taken.get_future().share();
  test::ScriptPeer peer;
  test::GreetAndList(peer, test::ListBody({{"data\\music\\big.ogg", "1"}}))
      .Expect(test::Request("data\\music\\big.ogg"))
      .Send("Catch\r\n" + test::Le32(static_cast<std::uint32_t>(payload.size())))
      .Send(payload.substr(0, shown))
      .Run([picture_taken] { picture_taken.wait(); })
      .Send(payload.substr(shown))
      .Expect(test::kBye)
      .Close();
  peer.Start();

  const auto form = win32::ScreenshotWindow("progress-screenshot", argv[1], game);
  if (!form) {
    taken.set_value();
    return 1;
  }
  form->CsePort.SetValue(peer.Port());
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::SetForegroundWindow(form->Handle());
  ::SendMessageW(form->BCheck, BM_CLICK, 0, 0);
  // The wait timer's own ticks bring the figure in.
  const bool under_way =
      win32::HandleMessagesUntil([&] { return form->CheckLook().DrawnShare() > 0.35; });
  // The check has read its port long since; the field shows the default one, as a player sees it.
  form->CsePort.SetValue(4040);
  ::RedrawWindow(form->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  win32::HandleMessages();
  const bool saved = under_way && win32::SaveWindowPicture(form->Handle(), argv[2]);
  taken.set_value();
  win32::HandleMessagesUntil([&] { return ::IsWindowEnabled(form->BCheck) != FALSE; });
  if (!under_way) {
    std::fprintf(stderr, "progress-screenshot: the progress never showed\n");
    return 1;
  }
  return saved ? 0 : 1;
}
