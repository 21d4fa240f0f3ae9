#include "app/qt/display_choice.h"

#include <QGuiApplication>
#include <mutex>

namespace updater {
namespace {

constexpr char kWindowless[] = "offscreen";

std::mutex held_mutex;
QStringList* held = nullptr;

void HoldMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(held_mutex);
  if (held != nullptr) held->append(text);
}

}  // namespace

DisplayChoice ChooseDisplay(const QByteArray& display, const QByteArray& wayland_display,
                            const QByteArray& asked_platforms) {
  DisplayChoice choice;
  QByteArrayList platforms;
  if (!asked_platforms.isEmpty()) {
    platforms = asked_platforms.split(';');
    for (const QByteArray& platform : platforms) {
      if (platform.split(':').front() == kWindowless) choice.windowless_asked = true;
    }
  } else {
    // Qt's own order: X11 where a DISPLAY is set, then Wayland.
    if (!display.isEmpty()) platforms.append("xcb");
    if (!wayland_display.isEmpty()) platforms.append("wayland");
  }
  if (!choice.windowless_asked) platforms.append(kWindowless);
  choice.platforms = platforms.join(';');
  return choice;
}

std::unique_ptr<QApplication> StartApplication(const char* program_name, bool& windowless_fallback,
                                               QStringList& held_messages) {
  const DisplayChoice choice =
      ChooseDisplay(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("QT_QPA_PLATFORM"));
  qputenv("QT_QPA_PLATFORM", choice.platforms);

  // Qt keeps the count and the array for the application's life. Only the program's name: the
  // command line is the updater's ("-start"), never Qt's ("-platform", "-style", ...).
  static int qt_argc = 1;
  static char* qt_argv[2] = {const_cast<char*>(program_name), nullptr};

  {
    std::lock_guard lock(held_mutex);
    held = &held_messages;
  }
  const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
  auto application = std::make_unique<QApplication>(qt_argc, qt_argv);
  qInstallMessageHandler(previous);
  {
    std::lock_guard lock(held_mutex);
    held = nullptr;
  }
  windowless_fallback =
      !choice.windowless_asked && QGuiApplication::platformName() == QLatin1String(kWindowless);
  return application;
}

}  // namespace updater
