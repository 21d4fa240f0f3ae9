// progress-screenshot LANGUAGE OUTPUT.png: draws the updater's window while a download is under
// way, with its progress in the Check button, for the README. The check is a real one, against a
// scripted server that sends 40% of a 10 MiB file and holds there until the picture is taken.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <cstdio>
#include <future>

#include "app/qt/main_form.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"

namespace {

// Runs the event loop until `done` holds or 30 s have passed.
template <typename Predicate>
bool RunEventsUntil(Predicate done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 30000) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: progress-screenshot engl|russ OUTPUT.png\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  namespace test = updater::test;
  test::TempFolder game;

  const std::string payload(std::size_t{10} << 20, 'o');
  const std::size_t shown = std::size_t{4} << 20;
  std::promise<void> taken;
  std::shared_future<void> picture_taken = taken.get_future().share();
  test::ScriptPeer peer;
  test::GreetAndList(peer, test::ListBody({{"data\\music\\big.ogg", "1"}}))
      .Expect(test::Request("data\\music\\big.ogg"))
      .Send("Catch\r\n" + test::Le32(static_cast<std::uint32_t>(payload.size())))
      .Send(payload.substr(0, shown))
      .Run([picture_taken] { picture_taken.wait(); })
      .Send(payload.substr(shown))
      .Expect(test::kBye)
      .Close();
  peer.Start();

  updater::FormSetup setup;
  setup.config = game.ProfileOf(std::string("[Game Options]\nLanguage=") + argv[1] +
                                "\nRemoteHost_0=update.duskrun.example\n");
  setup.check.default_host = "localhost";
  setup.check.game_folder = game.Game();
  updater::TMainForm form(std::move(setup));
  form.CsePort->SetValue(peer.Port());
  form.show();
  form.BCheckClick();
  // The wait timer's own ticks bring the figure in; two more move the caption's dots along.
  // The log paints its new lines once a frame: until then it is not drawn, and would show black.
  const bool under_way = RunEventsUntil(
      [&] { return form.BCheck->FillShare() > 0.35 && form.MLog->updatesEnabled(); });
  // The check has read its port long since; the field shows the default one, as a player sees it.
  form.CsePort->SetValue(4040);
  const QPixmap picture = form.grab();
  taken.set_value();
  RunEventsUntil([&] { return form.BCheck->isEnabled(); });
  if (!under_way) {
    std::fprintf(stderr, "progress-screenshot: the progress never showed\n");
    return 1;
  }
  return picture.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
