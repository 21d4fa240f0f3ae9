// The updater's only window: the host field with the server list, the port field, the Check button
// and the log. A click starts a check on a worker thread; while it runs the button is disabled and
// its caption animated.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/qt/check_button.h"
#include "app/qt/log_view.h"
#include "app/qt/port_spin_edit.h"
#include "platform/profile.h"
#include "update/transfer_progress.h"
#include "update/update_check.h"

namespace updater {

class CheckBridge;

struct FormSetup {
  platform::Profile config;  // the game's configuration file
  // Unattended or not, the default host, folder, time limits and clock of the checks; the window
  // sets the language and where the progress goes.
  CheckSettings check;
  // Ends the process with exit code 0: after an unattended check, or when the window is closed
  // while a check runs.
  std::function<void()> end_process;
  // Gets a copy of every log line (UTF-8, whole), in order; none when empty.
  std::function<void(std::string_view)> log_copy;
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

  QComboBox* CbHost;
  QLabel* LHost;
  PortSpinEdit* CsePort;
  QLabel* LPort;
  CheckButton* BCheck;
  LogView* MLog;
  QTimer* WaitTimer;

 public slots:
  void BCheckClick();
  void WaitTimerTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString Caption(Msg key) const;
  // The download's progress in the disabled button and in its accessible description.
  void ShowProgress();

  FormSetup setup_;
  std::int32_t WaitStep = 0;
  UiLanguage language_ = UiLanguage::Russian;
  bool check_running_ = false;
  std::shared_ptr<CheckBridge> bridge_;
  // Shared with the worker, which may outlive the window.
  std::shared_ptr<TransferProgress> progress_ = std::make_shared<TransferProgress>();
  // Where the focus was when a check started (the button's, if it had it) and where disabling the
  // button sent it, so that the end of the check can give it back unless the user moved it.
  bool button_had_focus_ = false;
  QPointer<QWidget> focus_while_checking_;
};

// The window's icon, drawn rather than shipped as a file.
QIcon UpdaterIcon();

}  // namespace updater
