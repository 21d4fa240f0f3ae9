// The updater's entry: settings, the window, and the event loop. Exit code 0 on every path.
#include <unistd.h>
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/main_form.h"
#include "platform/command_line.h"
#include "settings/settings.h"

namespace {

void EndProcess() {
  std::fflush(stdout);
  // Ends at once, from any thread, without running destructors under a check that still runs.
  ::_exit(0);
}

void ShowError(const QString& message) {
  std::fprintf(stderr, "Updater: %s\n", message.toLocal8Bit().constData());
  QMessageBox::critical(nullptr, QStringLiteral("Updater"), message);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command_line = updater::platform::CommandLine(argc, argv);
  // A launcher that stops reading standard output must not kill the updater in mid-check.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a save fail like a full disk, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Without a display an unattended run still works, on Qt's windowless platform.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  try {
    QApplication::setApplicationName(QStringLiteral("Updater"));
    QApplication::setApplicationVersion(QStringLiteral(UPDATER_VERSION));
    QApplication::setWindowIcon(updater::UpdaterIcon());

    updater::FormSetup setup;
    setup.config = updater::LoadGameConfig();
    setup.unattended = updater::IsUnattended(command_line);
    setup.default_host = std::string(updater::DefaultHost());
    setup.end_process = EndProcess;
    setup.log_to_stdout = true;
    updater::TMainForm form(std::move(setup));
    form.show();
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ShowError(QString());
  }
  return 0;
}
