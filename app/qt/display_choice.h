// Which of Qt's platforms the program asks for: the display that the environment names (X11, or
// Wayland), with the windowless platform behind it, so that a missing or stale display never
// aborts the start. Qt's own messages while it tries are held back; the caller decides what to say.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <memory>

namespace updater {

struct DisplayChoice {
  QByteArray platforms;           // for QT_QPA_PLATFORM, tried in order
  bool windowless_asked = false;  // the user asked for "offscreen" themself
};

// From DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM.
DisplayChoice ChooseDisplay(const QByteArray& display, const QByteArray& wayland_display,
                            const QByteArray& asked_platforms);

// Creates the application on the chosen platforms, with no options taken from the command line.
// `windowless_fallback` is set when no display could be opened and the windowless platform was
// taken instead of one that was asked for. Qt's messages while the platform starts are returned in
// `held_messages`.
std::unique_ptr<QApplication> StartApplication(const char* program_name, bool& windowless_fallback,
                                               QStringList& held_messages);

}  // namespace updater
