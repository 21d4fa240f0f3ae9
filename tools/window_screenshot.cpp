// window-screenshot LANGUAGE OUTPUT.png: draws the updater's window after a check against a small
// in-process update server, on Qt's windowless platform, for the README.
#include <QApplication>
#include <QPixmap>
#include <QTextBlock>
#include <cstdio>
#include <memory>

#include "app/qt/main_form.h"
#include "peer/update_server.h"
#include "tests/support/temp_folder.h"
#include "update/messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-screenshot engl|russ OUTPUT.png\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  updater::test::TempFolder game;
  const std::vector<updater::peer::ServedFile> files = {
      updater::peer::MakeServedFile("data\\maps\\town.map", std::string(20000, '.'), true),
      updater::peer::MakeServedFile("readme.txt", "Duskrun 1.6\n", false)};
  // On the default port when it is free, so that the picture shows what a player sees.
  std::unique_ptr<updater::peer::UpdateServer> server;
  try {
    server = std::make_unique<updater::peer::UpdateServer>(
        files, updater::peer::ServerOptions{"127.0.0.1", 4040, std::nullopt});
  } catch (const std::exception&) {
    server = std::make_unique<updater::peer::UpdateServer>(files);
  }

  updater::FormSetup setup;
  setup.config = game.ProfileOf(std::string("[Game Options]\nLanguage=") + argv[1] +
                                "\nRemoteHost_0=update.duskrun.example\n");
  setup.check.default_host = "localhost";
  setup.check.game_folder = game.Game();
  updater::TMainForm form(std::move(setup));
  form.CsePort->SetValue(server->Port());
  form.show();
  form.BCheckClick();
  const QString last_line =
      QString::fromUtf8(updater::Text(updater::Msg::CheckingEnd, form.Form().Language()));
  // The log paints its new lines once a frame: until then it is not drawn, and would show black.
  while (!form.BCheck->isEnabled() || form.MLog->document()->lastBlock().text() != last_line ||
         !form.MLog->updatesEnabled()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  QApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
