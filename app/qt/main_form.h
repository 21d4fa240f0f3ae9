// The updater's only window in Qt: the host field with the server list, the port field, the Check
// button and the log, at the designed positions. What it does lives in the shared form
// (app/form/shared_form.h); this view creates and draws the controls and passes the user's actions
// to the form.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/form/form_view.h"
#include "app/form/shared_form.h"
#include "app/qt/check_button.h"
#include "app/qt/log_view.h"
#include "app/qt/port_spin_edit.h"
#include "app/qt/qt_ui_thread.h"

namespace updater {

using form::FormSetup;

class TMainForm : public QWidget, private form::FormView {
  Q_OBJECT
 public:
  explicit TMainForm(FormSetup setup, QWidget* parent = nullptr);
  ~TMainForm() override;

  // What the window does, behind the controls; on the window's thread.
  form::SharedForm& Form() { return *form_; }
  const form::SharedForm& Form() const { return *form_; }

  QComboBox* CbHost;
  QLabel* LHost;
  PortSpinEdit* CsePort;
  QLabel* LPort;
  CheckButton* BCheck;
  LogView* MLog;
  QTimer* WaitTimer;

 public slots:
  void BCheckClick() { form_->CheckClicked(); }
  void WaitTimerTimer() { form_->WaitTick(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The shared form's view of the controls.
  void SetTitle(std::string_view text) override;
  void SetHostLabel(std::string_view text) override;
  void SetPortLabel(std::string_view text) override;
  void SetServerList(std::span<const std::string> hosts) override;
  std::string HostText() const override;
  void SetHostText(std::string_view text) override;
  std::string PortText() const override;
  void SetPortText(std::string_view text) override;
  void SetCheckCaption(std::string_view text) override;
  void EnableCheck(bool enabled) override;
  bool CheckHasFocus() const override;
  void GiveFocusBackToCheck() override;
  void ShowCheckProgress(std::uint32_t received, std::uint32_t total,
                         std::string_view description) override;
  void AppendLogLine(std::string_view line) override;
  void DropOldestLogLines(std::size_t count) override;

  std::shared_ptr<QtUiThread::Window> ui_thread_;
  // Where disabling the button sent the focus, so that the end of the check can give it back
  // unless the user moved it.
  QPointer<QWidget> focus_while_checking_;
  std::unique_ptr<form::SharedForm> form_;
};

// The window's icon, drawn rather than shipped as a file.
QIcon UpdaterIcon();

}  // namespace updater
