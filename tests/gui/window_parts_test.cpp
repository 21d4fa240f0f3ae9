// The Qt window's small parts on their own: the contrast measure on Qt's colours, the choice of
// display, and the copy of the log on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <QtTest>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/form/stdout_copy.h"
#include "app/qt/colour_contrast.h"
#include "app/qt/display_choice.h"
#include "platform/unique_fd.h"

using namespace updater;
using platform::UniqueFd;

namespace {

// Reads everything from `fd` until the other end is closed.
std::string ReadAll(int fd) {
  std::string all;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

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

  void stdoutCopyNeverWaitsForAReaderAndKeepsTheOrder() {
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const auto pipe_size = static_cast<std::size_t>(::fcntl(write_end.Get(), F_GETPIPE_SZ));
    std::vector<std::string> lines;
    for (std::size_t bytes = 0; bytes < pipe_size * 8; bytes += lines.back().size() + 1) {
      lines.push_back("Receive file" + std::to_string(lines.size()) + " 4096 bytes.");
    }
    std::string out;
    std::size_t dropped = 0;
    {
      // Room for four pipes' worth: with nobody reading, a pipe and the queue fill up and the
      // rest is dropped; every Write returns at once (else this test would never end).
      form::StdoutCopy log(write_end.Get(), pipe_size * 4);
      for (const std::string& line : lines) log.Write(line);
      dropped = log.Dropped();
      QVERIFY(dropped >= lines.size() / 4);  // at least 3 of 8 pipes' worth, in longer lines
      // Nobody reads yet: the end gives up on what waits.
      log.Drain(std::chrono::milliseconds(20));

      // Once somebody reads, what waits goes out.
      std::thread reader([&] { out = ReadAll(read_end.Get()); });
      log.Drain(std::chrono::seconds(20));
      write_end.Reset();
      reader.join();
    }
    // What went out is whole lines of the log, in their order, and with the dropped ones they
    // make the whole log.
    QVERIFY(!out.empty() && out.back() == '\n');
    const QStringList got = QString::fromStdString(out.substr(0, out.size() - 1)).split('\n');
    std::size_t next = 0;
    for (const QString& line : got) {
      while (next < lines.size() && QString::fromStdString(lines[next]) != line) ++next;
      QVERIFY2(next < lines.size(), qPrintable(line));
      ++next;
    }
    QCOMPARE(static_cast<std::size_t>(got.size()) + dropped, lines.size());
    QCOMPARE(got.front(), QString::fromStdString(lines.front()));
  }

  void stdoutCopyEndsQuietlyWhenTheReaderIsGone() {
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    UniqueFd write_end(ends[1]);
    ::close(ends[0]);  // a closed pipe: the writes fail (SIGPIPE is ignored below)
    std::signal(SIGPIPE, SIG_IGN);
    form::StdoutCopy log(write_end.Get());
    log.Write("Begin checking...");
    log.Drain(std::chrono::seconds(20));
    log.Write("Checking end.");
    QVERIFY(log.Dropped() >= 1);
  }

  void stdoutCopyCutsALineLongerThanHalfItsBoundInTheMiddle() {
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    constexpr std::size_t kBound = 4096;
    const std::string start(3000, 's');
    const std::string end = " 1 bytes.";
    const std::string line = "Receive " + start + std::string(20000, 'm') + end;
    const std::string short_line = std::string(kBound / 2 - 1, 'k');  // the longest kept whole
    std::string out;
    std::thread reader([&] { out = ReadAll(read_end.Get()); });
    std::size_t dropped = 0;
    {
      form::StdoutCopy log(write_end.Get(), kBound);
      log.Write("Begin checking...");
      log.Write(line);
      log.Drain(std::chrono::seconds(20));  // room again for a line of half the bound
      log.Write(short_line);
      log.Write("Checking end.");
      log.Drain(std::chrono::seconds(20));
      dropped = log.Dropped();
    }
    write_end.Reset();
    reader.join();
    QCOMPARE(dropped, std::size_t{0});
    const QStringList got = QString::fromStdString(out).split('\n');
    QCOMPARE(got.size(), 5);  // four lines and the empty rest after the last line end
    QCOMPARE(got[0], QString("Begin checking..."));
    const std::string cut = got[1].toStdString();
    QVERIFY(cut.size() <= kBound / 2);
    const std::size_t mark = cut.find("\u2026");
    QVERIFY(mark != std::string::npos);
    QCOMPARE(cut.substr(0, mark), line.substr(0, mark));
    const std::string tail = cut.substr(mark + 3);
    QVERIFY(tail.size() >= end.size());
    QCOMPARE(tail, line.substr(line.size() - tail.size()));
    QCOMPARE(got[2].toStdString(), short_line);
    QCOMPARE(got[3], QString("Checking end."));
  }
};

QTEST_MAIN(WindowPartsTest)
#include "window_parts_test.moc"
