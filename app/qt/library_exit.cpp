/*
 * Leads an exit handler and one particular Qt message to the same ending, form::EndAfterFileWrite,
 * and passes Qt's messages on to the handler installed before.
 */
#include "app/qt/library_exit.h"

#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/form/process_end.h"

namespace updater {
namespace {

QtMessageHandler qt_handler = nullptr;

void ExitFromALibrary() {
  form::EndAfterFileWrite();
}

void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Null until qInstallMessageHandler has returned; a message arriving before that goes to stderr.
  if (qt_handler != nullptr) {
    qt_handler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  // Qt's X11 platform says this just before it calls exit(1).
  if (text.startsWith(QLatin1String("The X11 connection broke"))) form::EndAfterFileWrite();
}

}  // namespace

void EndLikeAClosedWindowOnLibraryExit() {
  qt_handler = qInstallMessageHandler(WatchQtMessages);
  std::atexit(ExitFromALibrary);
}

}  // namespace updater
