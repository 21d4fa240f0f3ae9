// The Qt window's small parts on their own: the choice of display.
#include <QtTest>

#include "app/qt/display_choice.h"

using namespace updater;

// Runs a table of display, Wayland and requested-platform strings through ChooseDisplay and
// compares both results: the platform list and the flag for a windowless request.
class WindowPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void displayChoiceAlwaysEndsInTheWindowlessPlatform() {
    // With nothing asked, each display that is set adds its platform, X11 first, and offscreen
    // closes the list. The flag follows the request, not the outcome: the first row ends up with
    // offscreen alone yet expects false.
    const struct {
      const char* display;
      const char* wayland;
      const char* asked;
      const char* platforms;
      bool windowless_asked;
    } cases[] = {
        {"", "", "", "offscreen", false},
        {":0", "", "", "xcb;offscreen", false},
        {"", "wayland-0", "", "wayland;offscreen", false},
        {":0", "wayland-0", "", "xcb;wayland;offscreen", false},
        {":0", "", "xcb", "xcb;offscreen", false},
        {":0", "", "offscreen", "offscreen", true},
        {"", "", "minimal;offscreen:fontengine=freetype", "minimal;offscreen:fontengine=freetype",
         true},
    };
    for (const auto& test_case : cases) {
      const DisplayChoice choice =
          ChooseDisplay(test_case.display, test_case.wayland, test_case.asked);
      QCOMPARE(choice.platforms, QByteArray(test_case.platforms));
      QCOMPARE(choice.windowless_asked, test_case.windowless_asked);
    }
  }
};

QTEST_MAIN(WindowPartsTest)
#include "window_parts_test.moc"
