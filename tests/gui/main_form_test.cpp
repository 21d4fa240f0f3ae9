// The window with real widgets and real events on Qt's windowless platform.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

#include "app/main_form.h"
#include "peer/update_server.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/write_gate.h"

using namespace updater;
using namespace std::chrono_literals;

namespace {

const char kEnglish[] =
    "[Game Options]\nLanguage=engl\nRemoteHost_0=first.example\n"
    "RemoteHost_1=second.example\n";

QStringList LogLines(const TMainForm& form) {
  QStringList lines = form.MLog->toPlainText().split('\n');
  if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
  return lines;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private:
  test::TempFolder game_;
  std::atomic<int> process_ends_{0};

  FormSetup Setup(std::string_view config, bool unattended = false) {
    FormSetup setup;
    setup.config = game_.ProfileOf(config);
    setup.check.unattended = unattended;
    setup.check.default_host = "127.0.0.1";
    setup.check.game_folder = game_.Game();
    setup.check.timeouts = {5s, 5s};
    setup.end_process = [this] { ++process_ends_; };
    return setup;
  }

  // Waits until the check that runs has ended: the button is back and the last line logged.
  static bool WaitForIdle(TMainForm& form) {
    return QTest::qWaitFor(
        [&] {
          return form.BCheck->isEnabled() && !LogLines(form).isEmpty() &&
                 LogLines(form).back() == "Checking end.";
        },
        20000);
  }

 private slots:
  void layoutMatchesTheDesign() {
    TMainForm form(Setup(kEnglish));
    QCOMPARE(form.size(), QSize(225, 196));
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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(form.CsePort->isAncestorOf(QApplication::focusWidget()) ||
            QApplication::focusWidget() == form.CsePort);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.BCheck);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() == form.MLog ||
            form.MLog->isAncestorOf(QApplication::focusWidget()));
  }

  void captionsFollowTheLanguage() {
    TMainForm english(Setup(kEnglish));
    QCOMPARE(english.windowTitle(), QString("Updater     v1.6"));
    QCOMPARE(english.LHost->text(), QString("Host"));
    QCOMPARE(english.LPort->text(), QString("Port"));
    QCOMPARE(english.BCheck->text(), QString("Check"));

    TMainForm russian(Setup(""));
    QCOMPARE(russian.windowTitle(), QString::fromUtf8("Обновления     v1.6"));
    QCOMPARE(russian.LHost->text(), QString::fromUtf8("Хост"));
    QCOMPARE(russian.LPort->text(), QString::fromUtf8("Порт"));
    QCOMPARE(russian.BCheck->text(), QString::fromUtf8("Проверить"));
  }

  void serverListFillsTheDropDownAndKeepsTheDefaultHost() {
    TMainForm with_servers(Setup(kEnglish));
    QCOMPARE(with_servers.CbHost->count(), 2);
    QCOMPARE(with_servers.CbHost->itemText(0), QString("first.example"));
    QCOMPARE(with_servers.CbHost->itemText(1), QString("second.example"));
    QCOMPARE(with_servers.CbHost->currentText(), QString("127.0.0.1"));

    TMainForm without(Setup("[Game Options]\nLanguage=engl\n"));
    QCOMPARE(without.CbHost->count(), 0);
    QCOMPARE(without.CbHost->currentText(), QString("127.0.0.1"));
  }

  void portFieldReadsClampsAndSteps() {
    TMainForm form(Setup(kEnglish));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    PortSpinEdit* port = form.CsePort;
    QLineEdit* text = port->findChild<QLineEdit*>();
    QVERIFY(text != nullptr);

    const struct {
      const char* typed;
      long read;
      const char* shown_after_read;
    } reads[] = {
        {"abc", 0, "0"},  {"", 0, "0"},        {"70000", 70000, "70000"}, {"  42", 42, "  42"},
        {"-5", -5, "-5"}, {"$FF", 255, "$FF"}, {"0x1F", 31, "0x1F"},      {"99999999999", 0, "0"},
    };
    for (const auto& read : reads) {
      text->setText(read.typed);
      QCOMPARE(port->Value(), read.read);
      QCOMPARE(text->text(), QString(read.shown_after_read));
    }

    // Leaving the field clamps; a click on the button takes the focus first.
    port->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return port->hasFocus(); }));
    text->setText("70000");
    form.CbHost->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return !port->hasFocus(); }));
    QCOMPARE(text->text(), QString("65535"));
    port->setFocus();
    text->setText("abc");
    form.CbHost->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return !port->hasFocus(); }));
    QCOMPARE(text->text(), QString("0"));

    port->SetValue(65535);
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(port->Value(), 65535L);
    port->SetValue(0);
    QTest::keyClick(port, Qt::Key_Down);
    QCOMPARE(port->Value(), 0L);
    port->SetValue(4040);
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(port->Value(), 4041L);
    port->SetValue(-3);
    QCOMPARE(port->Value(), 0L);
  }

  void waitCaptionCyclesWhileACheckRuns() {
    test::ScriptPeer peer;
    peer.Expect("Hello1\r\n").Stall(1500ms).Close();
    peer.Start();
    TMainForm form(Setup(kEnglish));
    form.WaitTimer->stop();  // ticks are driven by hand below
    form.CbHost->setEditText("127.0.0.1");
    form.CsePort->SetValue(peer.Port());

    form.WaitTimerTimer();
    QCOMPARE(form.BCheck->text(), QString("Check"));  // idle: ticks change nothing

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QVERIFY(!form.BCheck->isEnabled());
    QCOMPARE(form.BCheck->text(), QString("Wait"));
    const QStringList cycle = {"Wait",
                               ".Wait.",
                               "..Wait..",
                               "...Wait...",
                               "....Wait....",
                               ".....Wait.....",
                               "......Wait......",
                               ".......Wait.......",
                               "........Wait........",
                               ".........Wait.........",
                               "Wait"};
    for (const QString& expected : cycle) {
      form.WaitTimerTimer();
      QCOMPARE(form.BCheck->text(), expected);
    }
    // A click on the disabled button starts nothing.
    QTest::mouseClick(form.BCheck, Qt::LeftButton);
    QCOMPARE(LogLines(form).count("Begin checking..."), 1);

    QVERIFY(WaitForIdle(form));
    QCOMPARE(form.BCheck->text(), QString("Check"));
    form.WaitTimerTimer();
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

    const QStringList first = {
        "Begin checking...",
        "Receive maps\\one.map " +
            QString::number(peer::MakeServedFile("", "map data", true).payload.size()) + " bytes.",
        "Done, for 0 seconds.",
        "Receive two.txt 3 bytes.",
        "Done, for 0 seconds.",
        "Update complete.",
        "Checking end."};
    const QStringList second = {"Begin checking...", "No update needed.", "Checking end."};
    QCOMPARE(LogLines(form), first + second);
    QCOMPARE(game_.Read("maps/one.map"), std::optional<std::string>("map data"));
    QCOMPARE(game_.Read("two.txt"), std::optional<std::string>("two"));
    QCOMPARE(process_ends_.load(), 0);
  }

  void unattendedWindowIsCheckingWhenFirstShownAndEndsTheProcess() {
    process_ends_ = 0;
    FormSetup setup = Setup(kEnglish, /*unattended=*/true);
    setup.check.default_host = "";  // no server: the check fails at once
    TMainForm form(std::move(setup));
    form.CbHost->setEditText("typed.example");
    QVERIFY(!form.BCheck->isEnabled());
    QCOMPARE(form.BCheck->text(), QString("Wait"));
    QCOMPARE(LogLines(form), QStringList{"Begin checking..."});

    form.show();
    QVERIFY(WaitForIdle(form));
    QVERIFY(QTest::qWaitFor([&] { return process_ends_.load() == 1; }, 5000));
    QCOMPARE(form.CbHost->currentText(), QString(""));
    QCOMPARE(form.CsePort->Value(), 4040L);
    QCOMPARE(LogLines(form), (QStringList{"Begin checking...", "Can't connect to update server.",
                                          "Checking end."}));
  }

  void closingDuringACheckWaitsForAFileWriteThenEndsTheProcess() {
    process_ends_ = 0;
    test::ScriptPeer peer;
    peer.Expect("Hello1\r\n").Stall(1000ms).Close();
    peer.Start();
    TMainForm form(Setup(kEnglish));
    form.CsePort->SetValue(peer.Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BCheck, Qt::LeftButton);

    // Another thread is in the middle of writing a file.
    std::atomic<bool> writing{false};
    std::atomic<bool> write_done{false};
    std::thread writer([&] {
      std::lock_guard write_under_way(FileWriteGate());
      writing = true;
      std::this_thread::sleep_for(300ms);
      write_done = true;
    });
    while (!writing) std::this_thread::yield();
    form.close();
    QVERIFY(write_done.load());  // the process was ended only after the write
    QCOMPARE(process_ends_.load(), 1);
    writer.join();
    QVERIFY(WaitForIdle(form));
  }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
