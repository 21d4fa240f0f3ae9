// The updater's entry: settings, the window, and the event loop. Exit code 0 on every path, unless
// the command line asks for the check's outcome (app/form/exit_status.h).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "app/form/exit_status.h"
#include "app/form/process_end.h"
#include "app/form/program_setup.h"
#include "app/form/stdout_copy.h"
#include "app/form/windowless_run.h"
#include "app/qt/display_choice.h"
#include "app/qt/library_exit.h"
#include "app/qt/main_form.h"
#include "platform/command_line.h"
#include "platform/standard_output.h"
#include "settings/settings.h"
#include "version/version_request.h"

namespace {

// A launcher may start the updater with standard input, output or error closed. The next file
// opened would then take that number, and the log's copy (or a message) would be written into
// it: with a display, into the X connection. Each closed one is given /dev/null first.
void KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// A box only for a player at the window: an unattended run (or one with no display) must never
// wait for a click that nobody makes.
void ShowError(const QString& message, bool box) {
  std::fprintf(stderr, "Updater: %s\n", message.toLocal8Bit().constData());
  if (box) QMessageBox::critical(nullptr, QStringLiteral("Updater"), message);
}

// Qt starts threads of its own (and waits for them) once the application runs: where the process
// limit leaves no room for them, the window would wait for ever. Whether `count` more threads can
// start now.
bool RoomForThreads(int count) {
  std::vector<std::thread> started;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  try {
    for (int i = 0; i < count; ++i) started.emplace_back([released] { released.wait(); });
  } catch (const std::system_error&) {
  }
  const bool room = static_cast<int>(started.size()) == count;
  release.set_value();
  for (std::thread& thread : started) thread.join();
  return room;
}

// Threads that Qt's start takes here (the platform's, the event dispatcher's helpers, the one
// painting thread of its pool) and the check's worker.
constexpr int kThreadsTheWindowNeeds = 4;

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  const std::string command_line = updater::platform::CommandLine(argc, argv);
  const bool unattended = updater::IsUnattended(command_line);
  updater::form::SetExitCodeBeforeTheCheck(command_line);
  // A launcher that stops reading standard output must not kill the updater in mid-check.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a save fail like a full disk, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const std::string_view problem = updater::BrandFieldProblem(); !problem.empty()) {
    std::fprintf(stderr, "Updater: %s\n", updater::BrandFieldMessage(problem).c_str());
    return 1;
  }
  if (updater::AsksForVersion(argc, argv)) {
    if (const auto output = updater::platform::ProcessOutput()) {
      updater::platform::WriteAll(*output, updater::UpdaterVersionLine(updater::DefaultHost()));
    }
    return 0;
  }
  updater::form::StdoutCopy stdout_copy(updater::platform::ProcessOutput());
  updater::form::SetLogToFinish(&stdout_copy);
  const auto make_setup = [&] { return updater::form::ProgramSetup(command_line, stdout_copy); };

  if (!RoomForThreads(kThreadsTheWindowNeeds)) {
    std::fprintf(stderr,
                 "Updater: too few threads can be started (the process limit) for the "
                 "window; %s\n",
                 unattended ? "the check runs without it." : "it does not open.");
    if (unattended) updater::form::RunWindowless(make_setup());
    updater::form::EndProcessNow();
  }

  bool windowless_fallback = false;
  QStringList qt_messages;
  const auto application = updater::StartApplication(argv[0], windowless_fallback, qt_messages);
  if (windowless_fallback && !unattended) {
    // Nothing could be shown, and nobody asked for a run without a window.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
      std::fprintf(stderr, "Updater: no display can be opened (DISPLAY is not set).\n");
    } else {
      std::fprintf(stderr, "Updater: no display can be opened (DISPLAY=\"%s\").\n",
                   display.constData());
    }
    return 0;
  }
  if (!windowless_fallback) {
    for (const QString& message : qt_messages) {
      std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
  }
  updater::EndLikeAClosedWindowOnLibraryExit();
  // Qt's painting splits large fills over its global thread pool (a thread per core) and waits
  // for every part; a pool thread that the process limit keeps from starting never does its part,
  // and the window waits for ever. One pool thread is all this small window's fills need, and
  // the room checked above holds it.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  try {
    QApplication::setApplicationName(QStringLiteral("Updater"));
    QApplication::setApplicationVersion(QStringLiteral(UPDATER_VERSION));
    QApplication::setWindowIcon(updater::UpdaterIcon());

    updater::TMainForm form(make_setup());
    form.show();
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()), !unattended && !windowless_fallback);
  } catch (...) {
    ShowError(QString(), !unattended && !windowless_fallback);
  }
  updater::form::EndProcessNow();
}
