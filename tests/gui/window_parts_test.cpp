// The Qt window's small parts on their own: the contrast measure on Qt's colours and the choice of
// display.
#include <QtTest>

#include "app/qt/colour_contrast.h"
#include "app/qt/display_choice.h"

using namespace updater;

class WindowPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void contrastKnownAnswers() {
    // WCAG 2: black on white is 21:1, a colour on itself 1:1; #767676 on white is the lightest
    // grey that passes 4.5:1 (4.54).
    QCOMPARE(qRound(ContrastRatio(Qt::black, Qt::white) * 100), 2100);
    QCOMPARE(ContrastRatio(QColor(0x33, 0x66, 0x99), QColor(0x33, 0x66, 0x99)), 1.0);
    QCOMPARE(qRound(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
    QVERIFY(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) < kReadableContrast);
  }

  void readableAgainstReachesTheRatioOnLightAndDarkFaces() {
    const QColor faces[] = {QColor(0xEF, 0xEF, 0xEF), QColor(0x30, 0x30, 0x30),
                            QColor(0x80, 0x80, 0x80)};
    for (const QColor& face : faces) {
      const QColor caption = ReadableAgainst(QColor(0xA0, 0xA0, 0xA0), face, 4.5);
      QVERIFY2(ContrastRatio(caption, face) >= 4.5, qPrintable(face.name()));
    }
    // A colour that is readable already stays as it is.
    QCOMPARE(ReadableAgainst(Qt::black, Qt::white, 4.5), QColor(Qt::black));
  }

  void displayChoiceAlwaysEndsInTheWindowlessPlatform() {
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
