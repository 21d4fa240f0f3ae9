#include "app/qt/process_end.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "update/write_gate.h"

namespace updater {
namespace {

// How long the end waits for a reader of standard output that takes nothing.
constexpr std::chrono::milliseconds kLogStall{1000};

std::atomic<form::StdoutCopy*> log_to_finish{nullptr};
std::atomic_flag ending = ATOMIC_FLAG_INIT;
QtMessageHandler qt_handler = nullptr;

[[noreturn]] void EndAfterTheWrite() {
  // Not released: the process ends while it is held, so no new write can begin.
  FileWriteGate().lock();
  EndProcessNow();
}

void ExitFromALibrary() {
  EndAfterTheWrite();
}

void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (qt_handler != nullptr) {
    qt_handler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  // Qt's X11 platform says this just before it calls exit(1).
  if (text.startsWith(QLatin1String("The X11 connection broke"))) EndAfterTheWrite();
}

}  // namespace

void SetLogToFinish(form::StdoutCopy* log) {
  log_to_finish = log;
}

void EndProcessNow() {
  if (ending.test_and_set()) {
    // Another thread is ending the process already.
    while (true) ::pause();
  }
  if (form::StdoutCopy* log = log_to_finish.load()) log->Drain(kLogStall);
  std::fflush(stderr);
  ::_exit(0);
}

void EndLikeAClosedWindowOnLibraryExit() {
  qt_handler = qInstallMessageHandler(WatchQtMessages);
  std::atexit(ExitFromALibrary);
}

}  // namespace updater
