// updater.exe: settings, the window and the message loop. Exit code 0 on every path, unless the
// command line asks for the check's outcome (app/form/exit_status.h).
#include <cstdio>
#include <exception>
#include <string>

#include "app/form/exit_status.h"
#include "app/form/process_end.h"
#include "app/form/program_setup.h"
#include "app/form/stdout_copy.h"
#include "app/form/windowless_run.h"
#include "app/win32/accessible_description.h"
#include "app/win32/main_window.h"
#include "app/win32/wide_text.h"
#include "platform/command_line.h"
#include "platform/standard_output.h"
#include "settings/settings.h"
#include "version/version_request.h"

namespace {

constexpr wchar_t kApplicationTitle[] = L"Updater";

// A box only for a player at the window: an unattended run must never wait for a click that
// nobody makes.
void ShowError(const std::string& message) {
  std::fprintf(stderr, "Updater: %s\n", message.c_str());
  std::fflush(stderr);
  if (updater::IsUnattended(updater::platform::CommandLine(0, nullptr))) return;
  ::MessageBoxW(nullptr, updater::win32::Utf8ToWide(message).c_str(), kApplicationTitle,
                MB_OK | MB_ICONERROR);
}

int Run(HINSTANCE instance) {
  using namespace updater;
  const std::string command_line = platform::CommandLine(0, nullptr);
  const bool unattended = IsUnattended(command_line);
  form::SetExitCodeBeforeTheCheck(command_line);
  static form::StdoutCopy standard_output(platform::ProcessOutput());
  // The window answers screen readers through COM.
  const win32::ComApartment com;
  form::SetLogToFinish(&standard_output);
  const auto make_setup = [&] { return form::ProgramSetup(command_line, standard_output); };

  const auto form = win32::MainWindow::Create(instance, make_setup());
  if (!form) {
    if (!unattended) {
      std::fprintf(stderr, "Updater: no window can be shown (no display)\n");
      return 0;
    }
    // No display: the unattended check runs all the same, through the same form, on this thread,
    // with its log on standard output only.
    form::RunWindowless(make_setup());
    return form::ExitCode();
  }
  ::ShowWindow(form->Handle(), SW_SHOWDEFAULT);
  ::UpdateWindow(form->Handle());
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (form->TranslateKeys(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  standard_output.Drain();  // the window was closed with no check running: the last lines out
  return form::ExitCode();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (const std::string_view problem = updater::BrandFieldProblem(); !problem.empty()) {
    ShowError(updater::BrandFieldMessage(problem));
    return 1;
  }
  if (updater::AsksForVersion(__argc, __argv)) {
    if (const auto output = updater::platform::ProcessOutput()) {
      updater::platform::WriteAll(*output, updater::UpdaterVersionLine(updater::DefaultHost()));
    }
    return 0;
  }
  try {
    return Run(instance);
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError(std::string());
  }
  return updater::form::ExitCode();
}
