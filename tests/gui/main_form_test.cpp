// The window with real widgets and real events on Qt's windowless platform.
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>
#include <atomic>
#include <future>
#include <mutex>

#include "app/form/shown_line.h"
#include "app/qt/colour_contrast.h"
#include "app/qt/main_form.h"
#include "peer/update_server.h"
#include "tests/support/gate.h"
#include "tests/support/progress_peer.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/write_gate.h"

using namespace updater;
using namespace std::chrono_literals;

namespace {

// Two servers and English: tests built on this expect captions such as "Check" and "Wait" and a
// drop-down of two items.
const char kEnglish[] =
    "[Game Options]\nLanguage=engl\nRemoteHost_0=first.example\n"
    "RemoteHost_1=second.example\n";

QStringList LogLines(const TMainForm& form) {
  QStringList lines = form.MLog->toPlainText().split('\n');
  // Splitting an empty text yields one empty string, so an untouched log would count as one line.
  // Clearing it lets isEmpty() mean that nothing has been logged.
  if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
  return lines;
}

QString Description(QWidget* widget) {
  // Reads the text through the accessibility interface, the way a screen reader gets it, so tests
  // can check the progress without looking at pixels.
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

// Ticks the wait timer by hand until the button's accessible description reads `text`.
bool DescribedAs(TMainForm& form, const QString& text) {
  return QTest::qWaitFor(
      [&] {
        // Tests that stop the timer get no ticks of their own, so each poll makes one before it
        // compares. qWaitFor handles events between polls, which lets the running check's news
        // reach the form.
        form.WaitTimerTimer();
        return Description(form.BCheck) == text;
      },
      20000);
}

// Runs the event loop until `done` holds, without the naps between rounds that QTest::qWaitFor
// takes: a check hands over one line per round, so naps would make a long check crawl.
template <typename Predicate>
bool RunEventsUntil(Predicate done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  // The condition comes before the clock: one that already holds returns without handling an
  // event, and one that comes true in the last round still counts as success.
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// How many pixels of the row have the colour.
int PixelsOf(const QImage& image, int row, const QColor& colour) {
  int count = 0;
  // Only exact matches count. A pixel blended with its neighbour, as at the edge of a letter, is
  // left out, so callers allow some slack where shapes meet.
  for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, row) == colour ? 1 : 0;
  return count;
}

}  // namespace

// Qt Test runs each private slot as a test, in the order declared and on one object. A typical
// test builds a TMainForm from Setup(), points its port at a peer on this machine, drives it with
// events and reads the outcome from the log, the button and the game folder. The folder and the
// counter below carry over from test to test, so tests that fetch files use names of their own.
class MainFormTest : public QObject {
  Q_OBJECT

 private:
  test::TempFolder game_;
  // Counts the calls of end_process over all tests. The tests that expect 0 are declared before
  // the one that closes a window during a check; a later test that compares the count has to reset
  // it first, as that one does.
  std::atomic<int> process_ends_{0};

  FormSetup Setup(std::string_view config) {
    FormSetup setup;
    setup.config = game_.ProfileOf(config);
    // The host field starts with this address even when the config lists servers, so a test that
    // sets only the port still reaches its local peer.
    setup.check.default_host = "127.0.0.1";
    setup.check.game_folder = game_.Game();
    setup.check.timeouts = {5s, 5s};
    // Counting takes the place of ending the process, so the test run survives a window closed
    // during a check. The lambda holds this, so the form must not outlive the test object.
    setup.end_process = [this](CheckOutcome) { ++process_ends_; };
    return setup;
  }

  // Waits until the check that runs has ended: the button is back and the last line logged.
  static bool WaitForIdle(TMainForm& form) {
    return QTest::qWaitFor(
        [&] {
          // An enabled button alone would also fit a form that has not started. A second check is
          // not mistaken for finished by the first one's last line, because the click disables the
          // button at once. The isEmpty() test has to stand before back(), which needs an element.
          return form.BCheck->isEnabled() && !LogLines(form).isEmpty() &&
                 LogLines(form).back() == "Checking end.";
        },
        20000);
  }

 private slots:
  void layoutMatchesTheDesign() {
    TMainForm form(Setup(kEnglish));
    QCOMPARE(form.size(), QSize(225, 196));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form.LHost->pos(), QPoint(16, 5));
    QCOMPARE(form.LPort->pos(), QPoint(167, 5));
    QCOMPARE(form.CbHost->geometry(), QRect(8, 24, 145, 21));
    QCOMPARE(form.CsePort->geometry(), QRect(159, 24, 58, 22));
    QCOMPARE(form.BCheck->geometry(), QRect(8, 51, 209, 25));
    QCOMPARE(form.MLog->geometry(), QRect(8, 82, 209, 106));
    QVERIFY(form.CbHost->isEditable());
    QCOMPARE(form.CbHost->maxVisibleItems(), 8);
    QVERIFY(form.CbHost->completer() != nullptr);
    QVERIFY(!form.BCheck->isDefault() && !form.BCheck->autoDefault());
    QVERIFY(form.MLog->isReadOnly());
    QCOMPARE(form.MLog->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.MLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(form.MLog->toPlainText().isEmpty());
    QCOMPARE(form.CsePort->Value(), 4040L);
    QCOMPARE(form.CsePort->MinValue(), 0);
    QCOMPARE(form.CsePort->MaxValue(), 65535);
    QCOMPARE(form.WaitTimer->interval(), 500);
    QVERIFY(form.WaitTimer->isActive());
    // Tab order: host, port, button, log.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.CbHost->setFocus();
    // The key goes to whichever widget has the focus, since a combo box or spin box may leave it
    // to an inner editor. The checks below accept the control or a child of it for the same
    // reason.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(form.CsePort->isAncestorOf(QApplication::focusWidget()) ||
            QApplication::focusWidget() == form.CsePort);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.BCheck);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() == form.MLog ||
            form.MLog->isAncestorOf(QApplication::focusWidget()));
  }

  // The texts per language and the reading of host names are the form's tests'; here, that the
  // controls show what the form sets, letters beyond ASCII included.
  void captionsAndHostNamesReachTheControls() {
    // The two names come in different encodings. The first is in the single-byte Windows Cyrillic
    // code page, where CF F0 E8 EC E5 F0 is "Пример", and is not valid UTF-8; the second is UTF-8,
    // where D0 BF D1 80 D0 BE is "про". There is no Language key, and the captions are expected in
    // Russian.
    TMainForm form(
        Setup("[Game Options]\nRemoteHost_0=\xCF\xF0\xE8\xEC\xE5\xF0.example\n"
              "RemoteHost_1=\xD0\xBF\xD1\x80\xD0\xBE.example\n"));
    QCOMPARE(form.windowTitle(), QString::fromUtf8("Обновления     v1.6"));
    QCOMPARE(form.LHost->text(), QString::fromUtf8("Хост"));
    QCOMPARE(form.LPort->text(), QString::fromUtf8("Порт"));
    QCOMPARE(form.BCheck->text(), QString::fromUtf8("Проверить"));
    QCOMPARE(form.CbHost->count(), 2);
    QCOMPARE(form.CbHost->itemText(0), QString::fromUtf8("Пример.example"));
    QCOMPARE(form.CbHost->itemText(1), QString::fromUtf8("про.example"));
  }

  void serverListFillsTheDropDownAndKeepsTheDefaultHost() {
    TMainForm with_servers(Setup(kEnglish));
    QCOMPARE(with_servers.CbHost->count(), 2);
    QCOMPARE(with_servers.CbHost->itemText(0), QString("first.example"));
    QCOMPARE(with_servers.CbHost->itemText(1), QString("second.example"));
    // A QComboBox selects its first item by itself when an empty list is filled, which would
    // replace the default host. The form has to leave no item selected, and that is also why the
    // first Down below lands on item 0 and not on item 1.
    QCOMPARE(with_servers.CbHost->currentText(), QString("127.0.0.1"));
    // The Down key goes through the list from its first item.
    with_servers.show();
    QVERIFY(QTest::qWaitForWindowExposed(&with_servers));
    with_servers.CbHost->setFocus();
    QTest::keyClick(with_servers.CbHost, Qt::Key_Down);
    QCOMPARE(with_servers.CbHost->currentText(), QString("first.example"));
    QTest::keyClick(with_servers.CbHost, Qt::Key_Down);
    QCOMPARE(with_servers.CbHost->currentText(), QString("second.example"));

    TMainForm without(Setup("[Game Options]\nLanguage=engl\n"));
    QCOMPARE(without.CbHost->count(), 0);
    QCOMPARE(without.CbHost->currentText(), QString("127.0.0.1"));
  }

  // The port field's rules are the form's tests'; here, that the spin box's text, its leaving and
  // its keys go through them.
  void portFieldReadsLeavesAndStepsThroughTheRules() {
    TMainForm form(Setup(kEnglish));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    PortSpinEdit* port = form.CsePort;
    // Setting the inner editor's text stands for typing and goes around SetValue(), so text that
    // is no valid port can get in.
    QLineEdit* text = port->findChild<QLineEdit*>();
    QVERIFY(text != nullptr);

    // Reading: the number, and the replacement shown in the field.
    text->setText("abc");
    QCOMPARE(port->Value(), 0L);
    QCOMPARE(text->text(), QString("0"));
    // Leaving.
    port->setFocus();
    // The field must really have the focus first, or moving it to the host would cause no leaving
    // and the text would stay as typed.
    QVERIFY(QTest::qWaitFor([&] { return port->hasFocus(); }));
    // 70000 is above the maximum of 65535, so leaving the field brings it down to 65535.
    text->setText("70000");
    form.CbHost->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return !port->hasFocus(); }));
    QCOMPARE(text->text(), QString("65535"));

    port->SetValue(4040);
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(port->Value(), 4041L);
    // One step with Ctrl too, where the spin box's base would step by ten.
    QTest::keyClick(port, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(port->Value(), 4042L);
    QTest::keyClick(port, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(port->Value(), 4041L);
  }

  // The wait caption's cycle is the form's tests'; here, that a click starts a check, the timer's
  // ticks reach the caption and the disabled button starts nothing more.
  void aClickStartsACheckWhoseCaptionTheTimerAnimates() {
    test::ScriptPeer peer;
    test::Gate checked;  // holds the check at the greeting until the caption has been seen
    // The peer takes the greeting, waits for the gate and closes without an answer, which is why
    // the log ends up with "Server responce fail."
    peer.Expect("Hello1\r\n").Run([&] { checked.Wait(); }).Close();
    peer.Start();
    // The caption after each of the timer's ticks (this runs after the form's own slot).
    QStringList after_ticks;
    TMainForm form(Setup(kEnglish));
    // A tick of the window's own 500 ms timer before the click would put an idle caption into
    // after_ticks and spoil the first two entries.
    form.WaitTimer->stop();  // started again below, once the check runs
    connect(form.WaitTimer, &QTimer::timeout, &form, [&] { after_ticks << form.BCheck->text(); });
    form.CbHost->setEditText("127.0.0.1");
    form.CsePort->SetValue(peer.Port());

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(!form.BCheck->isEnabled());
    QCOMPARE(form.BCheck->text(), QString("Wait"));
    form.WaitTimer->start(10);  // the real timer, ticking faster than the window's
    QVERIFY(QTest::qWaitFor([&] { return after_ticks.size() >= 2; }, 20000));
    form.WaitTimer->stop();
    // The first tick still shows "Wait" and the second ".Wait.". More ticks may have come before
    // the wait noticed two, so only the first two are compared.
    QCOMPARE(after_ticks.mid(0, 2), (QStringList{"Wait", ".Wait."}));
    // A click on the disabled button starts nothing.
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QCOMPARE(LogLines(form).count("Begin checking..."), 1);

    // The gate opens only after the caption and the second click have been checked; earlier, the
    // check could end and enable the button again.
    checked.Open();
    QVERIFY(WaitForIdle(form));
    QCOMPARE(form.BCheck->text(), QString("Check"));
    QCOMPARE(LogLines(form),
             (QStringList{"Begin checking...", "Server responce fail.", "Checking end."}));
  }

  void wholeChecksThroughTheWindowAddTheirLinesBelowEachOther() {
    peer::UpdateServer server({peer::MakeServedFile("maps\\one.map", "map data", true),
                               peer::MakeServedFile("two.txt", "two", false)});
    TMainForm form(Setup(kEnglish));
    form.CbHost->setEditText("127.0.0.1");
    form.CsePort->SetValue(server.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(WaitForIdle(form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(WaitForIdle(form));

    // The size of one.map is taken from a payload made the same way, because with the flag set it
    // need not be the 8 bytes of "map data". For two.txt the flag is off and the payload is the 3
    // bytes themselves.
    const QStringList first = {
        "Begin checking...",
        "Receive maps\\one.map " +
            QString::number(peer::MakeServedFile("", "map data", true).payload.size()) + " bytes.",
        "Done, for 0 seconds.",
        "Receive two.txt 3 bytes.",
        "Done, for 0 seconds.",
        "Update complete.",
        "Checking end."};
    // The first check has put both files into the game folder, so the second finds nothing to
    // fetch. Its lines go below the first one's; the log is not cleared.
    const QStringList second = {"Begin checking...", "No update needed.", "Checking end."};
    QCOMPARE(LogLines(form), first + second);
    // The server names the file with a backslash, and it has to arrive in a real subfolder, not as
    // a file with a backslash in its name.
    QCOMPARE(game_.Read("maps/one.map"), std::optional<std::string>("map data"));
    QCOMPARE(game_.Read("two.txt"), std::optional<std::string>("two"));
    QCOMPARE(process_ends_.load(), 0);
  }

  void aWindowDestroyedWhileItsCheckRunsIsNeverReached() {
    // The peer holds the check after the greeting until the window is gone; the check then goes
    // on to its end with nobody to show it.
    test::Gate window_gone;
    test::ScriptPeer peer;
    test::HeldAfterHelloNothingToFetch(peer, [&] { window_gone.Wait(); });
    peer.Start();
    // Held by pointer so that the window can be destroyed in the middle of the test.
    auto form = std::make_unique<TMainForm>(Setup(kEnglish));
    form->CsePort->SetValue(peer.Port());
    form->BCheckClick();
    QVERIFY(
        RunEventsUntil([&] { return peer.WaitForReceived(test::kHello.size(), 0ms); }, 20000ms));
    // The reset has to return while the peer still holds the check, so a destructor that waited
    // for the check would stall here. Opening the gate first would let the check end before the
    // window is gone.
    form.reset();
    window_gone.Open();
    // The list request and the farewell come after the greeting, so their arrival shows that the
    // check carried on without its window.
    QCOMPARE(peer.Received(), test::kHello + test::kListRequest + test::kBye);
    QCOMPARE(process_ends_.load(), 0);
  }

  // Waiting for a file write before the end is the form's tests'; here, that closing the window
  // reaches the form.
  void closingDuringACheckEndsTheProcess() {
    process_ends_ = 0;
    test::ScriptPeer peer;
    test::Gate closed;  // holds the check at the greeting until the window has been closed
    peer.Expect("Hello1\r\n").Run([&] { closed.Wait(); }).Close();
    peer.Start();
    TMainForm form(Setup(kEnglish));
    form.CsePort->SetValue(peer.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    form.close();
    // No wait is needed: close() delivers the close event before it returns, so the count is
    // already 1.
    QCOMPARE(process_ends_.load(), 1);
    // As end_process only counts here, the check is still running. It is let go and waited for
    // before the form and the peer go out of scope.
    closed.Open();
    QVERIFY(WaitForIdle(form));
  }

  void progressFillFollowsAPayloadThatArrivesInPieces() {
    test::ProgressPeer peer;
    const std::string total = std::to_string(peer.Payload().size());
    const std::string piece = std::to_string(peer.Payload().size() / test::ProgressPeer::kPieces);
    TMainForm form(Setup(kEnglish));
    form.WaitTimer->stop();  // ticks are driven by hand
    form.CsePort->SetValue(peer.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(Description(form.BCheck).isEmpty());
    QTest::mouseClick(form.BCheck, Qt::LeftButton);

    // At the Receive line: nothing in yet.
    QVERIFY(DescribedAs(form, QString::fromStdString("0 of " + total + " bytes")));
    QCOMPARE(form.BCheck->FillShare(), 0.0);
    QVERIFY(
        LogLines(form).contains(QString::fromStdString("Receive big.bin " + total + " bytes.")));

    peer.SendFirstPiece();
    QVERIFY(DescribedAs(form, QString::fromStdString(piece + " of " + total + " bytes")));
    // One piece of four has arrived. The share is exactly 0.25 only while kPieces is 4 and the
    // payload's size divides by it.
    QCOMPARE(form.BCheck->FillShare(), 0.25);
    // The fill covers the left quarter of the face, and only that.
    const QImage quarter = form.BCheck->grab().toImage();
    const int row = 4;  // above the caption
    const int filled = PixelsOf(quarter, row, form.BCheck->FillColor());
    // For a grab 209 pixels wide the quarter is 52, so 47 to 53 filled pixels pass. The slack
    // covers pixels at the ends of the fill that do not have its exact colour.
    QVERIFY2(filled > quarter.width() / 4 - 6 && filled < quarter.width() / 4 + 2,
             qPrintable(QString("%1 pixels filled of %2").arg(filled).arg(quarter.width())));
    QCOMPARE(quarter.pixelColor(quarter.width() / 8, row), form.BCheck->FillColor());

    {
      // Holding the save keeps the payload whole and the file's turn not yet over.
      std::lock_guard hold_the_save(FileWriteGate());
      peer.SendTheRest();
      QVERIFY(DescribedAs(form, QString::fromStdString(total + " of " + total + " bytes")));
      QCOMPARE(form.BCheck->FillShare(), 1.0);
    }
    QVERIFY(WaitForIdle(form));
    QVERIFY(Description(form.BCheck).isEmpty());
    QCOMPARE(form.BCheck->FillShare(), 0.0);
    QCOMPARE(PixelsOf(form.BCheck->grab().toImage(), row, form.BCheck->FillColor()), 0);
    QCOMPARE(game_.Read(test::ProgressPeer::kName), std::optional<std::string>(peer.Payload()));
  }

  void noProgressWhenACheckFetchesNothing() {
    // The file is already in place with the checksum that the peer lists, so the check compares it
    // and requests nothing.
    game_.Write("same.txt", "same");
    test::ScriptPeer peer;
    test::Gate after_bye;
    // The checksum of "same" as "%u": nothing to fetch.
    test::GreetAndList(peer, test::ListBody({{"same.txt", "4233163076"}}))
        .Expect(test::kBye)
        .Run([&] { after_bye.Wait(); })
        .Close();
    peer.Start();
    TMainForm form(Setup(kEnglish));
    form.WaitTimer->stop();
    form.CsePort->SetValue(peer.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return LogLines(form).contains("No update needed."); }, 20000));
    // The peer keeps the check open after the farewell, so this tick falls while the button is
    // still disabled. That is the moment when a fill or description would wrongly appear.
    form.WaitTimerTimer();
    QVERIFY(!form.BCheck->isEnabled());
    QVERIFY(Description(form.BCheck).isEmpty());
    QCOMPARE(form.BCheck->FillShare(), 0.0);
    after_bye.Open();
    QVERIFY(WaitForIdle(form));
  }

  void disabledCaptionAndFillAreReadable() {
    TMainForm form(Setup(kEnglish));
    const CheckButton& button = *form.BCheck;
    // As the fill advances, the caption stands partly on the bare face and partly on the fill, so
    // its colour needs enough contrast with both.
    QVERIFY2(ContrastRatio(button.CaptionColor(), button.FaceColor()) >= kReadableContrast,
             qPrintable(QString::number(ContrastRatio(button.CaptionColor(), button.FaceColor()))));
    QVERIFY2(ContrastRatio(button.CaptionColor(), button.FillColor()) >= kReadableContrast,
             qPrintable(QString::number(ContrastRatio(button.CaptionColor(), button.FillColor()))));
    QVERIFY(button.FillColor() != button.FaceColor());
    // The caption is painted in that colour while the button is disabled.
    QCOMPARE(button.palette().color(QPalette::Disabled, QPalette::ButtonText),
             button.CaptionColor());
  }

  void enterOnTheFocusedButtonStartsACheckAndTheFocusComesBack() {
    // The main key and the keypad's send different key codes. QPushButton reacts to them by itself
    // only as a default or auto-default button, and this one is neither, so both need a test.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    } presses[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& press : presses) {
      test::ScriptPeer peer;
      peer.Expect(test::kHello).Close();
      peer.Start();
      TMainForm form(Setup(kEnglish));
      form.CsePort->SetValue(peer.Port());
      form.show();
      // Keyboard focus needs an active window; being exposed is enough only for painting and for
      // events sent straight to a widget.
      QVERIFY(QTest::qWaitForWindowActive(&form));
      form.BCheck->setFocus();
      QVERIFY(QTest::qWaitFor([&] { return form.BCheck->hasFocus(); }));
      QTest::keyClick(form.BCheck, press.key, press.modifiers);
      QCOMPARE(LogLines(form).value(0), QString("Begin checking..."));
      QVERIFY(WaitForIdle(form));
      // Qt takes the focus from a widget that is disabled, so the button has it now only because
      // the form gave it back at the end of the check.
      QVERIFY2(form.BCheck->hasFocus(), qPrintable(QString::number(press.key, 16)));
    }
  }

  void focusStaysWhereTheUserPutItDuringACheck() {
    test::ScriptPeer peer;
    test::Gate held;
    peer.Expect(test::kHello).Run([&] { held.Wait(); }).Close();
    peer.Start();
    TMainForm form(Setup(kEnglish));
    form.CsePort->SetValue(peer.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.BCheck->setFocus();
    QTest::keyClick(form.BCheck, Qt::Key_Return);
    QVERIFY(!form.BCheck->isEnabled());
    // The user moves on while the button is disabled. Giving the focus back at the end must not
    // take it from the field chosen here.
    form.CbHost->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return form.CbHost->hasFocus(); }));
    held.Open();
    QVERIFY(WaitForIdle(form));
    QVERIFY(form.CbHost->hasFocus());
  }

  void logShowsAFocusMarkAndGoesToItsStartAndEnd() {
    TMainForm form(Setup(kEnglish));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Sixty lines are far more than the log's 106 pixels of height can show, so there is something
    // to scroll.
    for (int i = 0; i < 60; ++i) form.Form().AppendLog("line " + std::to_string(i));
    const QColor mark = form.MLog->palette().color(QPalette::Text);
    form.CbHost->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return form.CbHost->hasFocus(); }));
    QCOMPARE(PixelsOf(form.MLog->viewport()->grab().toImage(), 0, mark), 0);
    form.MLog->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return form.MLog->hasFocus(); }));
    // The mark is looked for in the top row of the viewport, in the text colour. More than 20
    // matches ask for a line, not a few stray pixels.
    QVERIFY(PixelsOf(form.MLog->viewport()->grab().toImage(), 0, mark) > 20);

    QScrollBar* bar = form.MLog->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTest::keyClick(form.MLog, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    // The scroll position and the text cursor are checked separately, since scrolling alone would
    // leave the cursor where it was.
    QVERIFY(form.MLog->textCursor().atStart());
    QTest::keyClick(form.MLog, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(form.MLog->textCursor().atEnd());
  }

  void logFollowsNewLinesUnlessScrolledUp() {
    TMainForm form(Setup(kEnglish));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = form.MLog->verticalScrollBar();
    for (int i = 0; i < 60; ++i) form.Form().AppendLog("line " + std::to_string(i));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Any position short of the maximum means that the user is reading older lines, so the next
    // line must not move the view.
    bar->setValue(3);
    form.Form().AppendLog("one more");
    QCOMPARE(bar->value(), 3);
    bar->setValue(bar->maximum());
    const int before = bar->maximum();
    form.Form().AppendLog("and another");
    // Lines do not wrap and the scroll bar counts in lines, so one more line raises the maximum by
    // exactly 1. The view has to move along with it.
    QCOMPARE(bar->maximum(), before + 1);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void portStepsOnlyWithItsButtonsAndTheArrowKeys() {
    TMainForm form(Setup(kEnglish));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    PortSpinEdit* port = form.CsePort;
    port->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return port->hasFocus(); }));
    port->SetValue(4040);
    // A plain Qt spin box moves by ten steps on Page Up and Page Down; here the value has to stay.
    QTest::keyClick(port, Qt::Key_PageUp);
    QCOMPARE(port->Value(), 4040L);
    QTest::keyClick(port, Qt::Key_PageDown);
    QCOMPARE(port->Value(), 4040L);
    const QPointF middle(port->width() / 2.0, port->height() / 2.0);
    for (int notches : {1, -1}) {
      // An angle of 120 is one notch of an ordinary mouse wheel, sent upwards and then downwards.
      // The field has the focus, so the value does not stay merely for lack of it.
      QWheelEvent wheel(middle, port->mapToGlobal(middle), QPoint(), QPoint(0, 120 * notches),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(port, &wheel);
      QCOMPARE(port->Value(), 4040L);
    }
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(port->Value(), 4041L);
    QTest::keyClick(port, Qt::Key_Down);
    QCOMPARE(port->Value(), 4040L);
  }

  void aVeryLongNameIsShownCutAndCopiedWhole() {
    const std::string name(2'000'000, 'n');
    peer::UpdateServer server({peer::MakeServedFile(name, "x", false)});
    // Declared before the form because the log_copy lambda keeps a reference to it. The lambda
    // gets only a view of the line, so it stores a string of its own.
    std::vector<std::string> copied;
    FormSetup setup = Setup(kEnglish);
    setup.log_copy = [&](std::string_view line) { copied.emplace_back(line); };
    TMainForm form(std::move(setup));
    form.CsePort->SetValue(server.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(WaitForIdle(form));

    const std::string whole = "Receive " + name + " 1 bytes.";
    QCOMPARE(copied.size(), std::size_t{5});
    // The copy has to hold the line at full length, over two million characters, while the log
    // widget shows a cut one.
    QVERIFY(copied[1] == whole);
    // How the line is cut is the form's tests'; the log shows the form's cut.
    QCOMPARE(LogLines(form).value(1), QString::fromStdString(form::ShownLine(whole)));
    QCOMPARE(LogLines(form).size(), 5);
  }

  void everyLineOfA20000LineCheckIsInTheLogInOrder() {
    std::vector<peer::ServedFile> files;
    QStringList expected = {"Begin checking..."};
    // Each file adds two lines, so 10000 files make 20000; with the first line and the two last
    // ones, 20003 are expected.
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "many\\f" + std::to_string(i);
      files.push_back(peer::MakeServedFile(name, "x", false));
      expected << QString::fromStdString("Receive " + name + " 1 bytes.") << "Done, for 0 seconds.";
    }
    expected << "Update complete."
             << "Checking end.";
    peer::UpdateServer server(std::move(files));
    QStringList copied;
    FormSetup setup = Setup(kEnglish);
    setup.log_copy = [&](std::string_view line) {
      copied << QString::fromUtf8(line.data(), line.size());
    };
    TMainForm form(std::move(setup));
    form.CsePort->SetValue(server.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(RunEventsUntil(
        [&] { return form.BCheck->isEnabled() && form.MLog->blockCount() == expected.size(); },
        300s));
    QCOMPARE(LogLines(form), expected);
    QCOMPARE(copied, expected);
    // The log must have followed its newest line through the whole check, not only after single
    // appends.
    QCOMPARE(form.MLog->verticalScrollBar()->value(), form.MLog->verticalScrollBar()->maximum());
  }
};

// Supplies a main() that creates the QApplication and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
