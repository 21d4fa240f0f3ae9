// What the Win32 window costs a check (run under Wine on a display; scripts/win32_window_bench.sh).
//   log [LINES]    a check's log lines (default 20,000) handed to the window one at a time from a
//                  worker by the check's own way in, against the same lines kept in memory with
//                  no window: the window's own cost per log line; then, for comparison, a wait
//                  for the window's thread per line with nothing done, and the lines added on
//                  the window's own thread;
//   check [FILES]  FILES files of 4 KiB fetched from a server in this process with no window and
//                  through the window (two lines a file; under Wine the files' writes dominate).
// Prints both times and the window's cost per log line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/win32/main_window.h"
#include "bench/dataset.h"
#include "peer/update_server.h"
#include "platform/windows_api.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"

namespace {

using Clock = std::chrono::steady_clock;
using updater::test::TempFolder;

std::vector<updater::peer::ServedFile> SmallFiles(int count) {
  std::vector<updater::peer::ServedFile> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(updater::peer::MakeServedFile(
        "small\\" + std::to_string(i % 100) + "\\f" + std::to_string(i),
        updater::bench::RandomContent(4096, static_cast<std::uint64_t>(i)), false));
  }
  return files;
}

double Seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// The check with no window: the same work, its lines kept in memory.
double Windowless(const updater::peer::UpdateServer& server, std::size_t& lines) {
  TempFolder game;
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = game.Game();
  updater::test::RecordingWindow window("127.0.0.1", server.Port());
  const auto started = Clock::now();
  updater::RunUpdateCheck(window, settings);
  const double seconds = Seconds(Clock::now() - started);
  lines = window.log.size();
  return seconds;
}

// The check through the window, from the click to "Checking end." with the button back; -1 when
// no window can be made.
double ThroughTheWindow(const updater::peer::UpdateServer& server, std::size_t& lines) {
  TempFolder game;
  std::atomic<std::size_t> copied = 0;
  std::atomic<bool> ended = false;
  updater::form::FormSetup setup;
  setup.config = game.ProfileOf("[Game Options]\r\nLanguage=engl\r\n");
  setup.check.default_host = "127.0.0.1";
  setup.check.game_folder = game.Game();
  setup.log_copy = [&](std::string_view line) {  // on the check's worker
    ++copied;
    ended = line == "Checking end.";
  };
  auto form = updater::win32::MainWindow::Create(::GetModuleHandleW(nullptr), std::move(setup));
  if (!form) return -1;
  form->Form().SetServer("127.0.0.1", server.Port());
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::UpdateWindow(form->Handle());
  const auto started = Clock::now();
  form->BCheckClick();
  while (!(::IsWindowEnabled(form->BCheck) && ended)) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (form->TranslateKeys(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  lines = copied;
  return Seconds(Clock::now() - started);
}

std::string CheckLine(int index) {
  return index % 2 != 0 ? "Done, for 0 seconds."
                        : "Receive small\\" + std::to_string(index / 2 % 100) + "\\f" +
                              std::to_string(index / 2) + " 4096 bytes.";
}

void HandleMessagesUntil(const std::atomic<bool>& done) {
  while (!done) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

std::unique_ptr<updater::win32::MainWindow> ShownWindow(const TempFolder& game) {
  updater::form::FormSetup setup;
  setup.config = game.ProfileOf("[Game Options]\r\nLanguage=engl\r\n");
  auto form = updater::win32::MainWindow::Create(::GetModuleHandleW(nullptr), std::move(setup));
  if (!form) return nullptr;
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::UpdateWindow(form->Handle());
  return form;
}

// The lines through the window from a worker, by the check's own way in (the form's bridge,
// which returns once the line is in the log); with `append` false the worker instead waits for
// the window's thread as often with nothing to do (what a handoff per line would cost).
double LogThroughTheWindow(int count, bool append) {
  TempFolder game;
  updater::form::FormSetup setup;
  setup.config = game.ProfileOf("[Game Options]\r\nLanguage=engl\r\n");
  std::shared_ptr<updater::CheckWindow> way_in;
  setup.start_check = [&](std::shared_ptr<updater::CheckWindow> window, updater::CheckSettings) {
    way_in = std::move(window);
    return true;
  };
  const auto form =
      updater::win32::MainWindow::Create(::GetModuleHandleW(nullptr), std::move(setup));
  if (!form) return -1;
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::UpdateWindow(form->Handle());
  form->BCheckClick();  // "Begin checking...", and the way in that a check's worker gets
  std::atomic<bool> done = false;
  const auto started = Clock::now();
  std::thread worker([&] {
    updater::win32::Win32UiThread window_thread(form->Handle());
    for (int i = 0; i < count; ++i) {
      if (append) {
        way_in->AppendLog(CheckLine(i));
      } else {
        window_thread.RunAndWait([] {});
      }
    }
    done = true;
    ::PostMessageW(form->Handle(), WM_NULL, 0, 0);
  });
  HandleMessagesUntil(done);
  worker.join();
  // Every line shown, as a player would see the last of them.
  ::RedrawWindow(form->MLog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  return Seconds(Clock::now() - started);
}

// The lines added on the window's own thread, and the log painted at the end: what the log
// itself costs, without the handoff between threads.
double LogOnTheWindowsThread(int count) {
  TempFolder game;
  const auto form = ShownWindow(game);
  if (!form) return -1;
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) form->Form().AppendLog(CheckLine(i));
  ::RedrawWindow(form->MLog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  return Seconds(Clock::now() - started);
}

double LogWindowless(int count) {
  std::vector<std::string> kept;
  const auto started = Clock::now();
  std::thread worker([&] {
    for (int i = 0; i < count; ++i) kept.push_back(CheckLine(i));
  });
  worker.join();
  return Seconds(Clock::now() - started);
}

double PerLineMs(double seconds, std::size_t lines) {
  return seconds * 1000.0 / static_cast<double>(lines);
}

void Report(double windowless, double window, std::size_t lines) {
  if (window < 0) {
    std::printf("no window can be made here (no display)\n");
    return;
  }
  std::printf("through the window: %7.2f s, %zu lines\n", window, lines);
  std::printf("window's cost:      %7.3f ms per log line\n", PerLineMs(window - windowless, lines));
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "check") == 0;
  const int count = argc > 2 ? std::atoi(argv[2]) : (check ? 10000 : 20000);
  if (check) {
    const updater::peer::UpdateServer server(SmallFiles(count));
    std::size_t windowless_lines = 0, window_lines = 0;
    const double windowless = Windowless(server, windowless_lines);
    std::printf("windowless:        %8.2f s, %zu lines\n", windowless, windowless_lines);
    std::fflush(stdout);
    const double window = ThroughTheWindow(server, window_lines);
    Report(windowless, window, window_lines);
  } else {
    const double windowless = LogWindowless(count);
    std::printf("windowless:        %8.3f s, %d lines\n", windowless, count);
    std::fflush(stdout);
    const auto lines = static_cast<std::size_t>(count);
    const double window = LogThroughTheWindow(count, true);
    Report(windowless, window, lines);
    if (window >= 0) {
      // What the cost is made of: the worker's wait for the window's thread, which every access
      // of a check to the window costs, and the log's own work.
      const double handoff = LogThroughTheWindow(count, false);
      std::printf(
          "  the handoff alone: %7.3f ms per line (%.2f s, the worker's waits with nothing "
          "done)\n",
          PerLineMs(handoff, lines), handoff);
      const double own = LogOnTheWindowsThread(count);
      std::printf(
          "  the log itself:    %7.3f ms per line (%.3f s, the lines added on the "
          "window's thread)\n",
          PerLineMs(own - windowless, lines), own);
    }
  }
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), 0);  // a check's worker may still be ending
  return 0;
}
