// The updater's only window: the host field with the server list, the port field, the Check button
// and the log. A click starts a check on a worker thread; while it runs the button is disabled and
// its caption animated.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/port_spin_edit.h"
#include "platform/profile.h"
#include "update/update_check.h"

namespace updater {

class CheckBridge;

struct FormSetup {
  platform::Profile config;  // the game's configuration file
  bool unattended = false;
  std::string default_host;
  // Folder, time limits and clock of the checks; language and unattended are set by the window.
  CheckSettings check;
  // Ends the process with exit code 0: after an unattended check, or when the window is closed
  // while a check runs.
  std::function<void()> end_process;
  bool log_to_stdout = false;
};

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TMainForm(FormSetup setup, QWidget* parent = nullptr);
  ~TMainForm() override;

  // What a check reads and sets; called on the window's thread.
  std::string HostText() const;
  long PortValue();
  void SetServer(std::string_view host, long port);
  void AppendLog(std::string_view line);
  void GiveBackCheckButton(std::string_view caption);

  UiLanguage Language() const { return language_; }
  bool CheckRunning() const { return check_running_; }

  QComboBox* CbHost;
  QLabel* LHost;
  PortSpinEdit* CsePort;
  QLabel* LPort;
  QPushButton* BCheck;
  QPlainTextEdit* MLog;
  QTimer* WaitTimer;

 public slots:
  void BCheckClick();
  void WaitTimerTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString Caption(Msg key) const;

  FormSetup setup_;
  std::int32_t WaitStep = 0;
  UiLanguage language_ = UiLanguage::Russian;
  bool check_running_ = false;
  std::shared_ptr<CheckBridge> bridge_;
};

// The window's icon, drawn rather than shipped as a file.
QIcon UpdaterIcon();

}  // namespace updater
