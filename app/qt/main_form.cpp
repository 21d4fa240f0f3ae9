#include "app/qt/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include "app/qt/check_bridge.h"
#include "common/checksum.h"
#include "settings/settings.h"
#include "update/display_name.h"
#include "update/protocol.h"
#include "update/write_gate.h"

namespace updater {
namespace {

constexpr int kWaitTickMs = 500;
constexpr int kWaitSteps = 10;

QFont WindowFont() {
  // Tahoma 8 pt at 96 dpi. Debian's fonts-wine has a metric-compatible Tahoma, outside the
  // folders that fontconfig searches.
  static const bool tahoma_added = [] {
    const QString wine_tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    return QFile::exists(wine_tahoma) && QFontDatabase::addApplicationFont(wine_tahoma) >= 0;
  }();
  (void)tahoma_added;
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TMainForm::TMainForm(FormSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      setup_(std::move(setup)) {
  // 1. The form and its controls, as designed.
  setFixedSize(225, 196);
  setFont(WindowFont());
  setWindowIcon(UpdaterIcon());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  CbHost = new QComboBox(this);
  CbHost->setObjectName("CbHost");
  CbHost->setGeometry(8, 24, 145, 21);
  CbHost->setEditable(true);
  CbHost->setMaxVisibleItems(8);
  CbHost->setInsertPolicy(QComboBox::NoInsert);
  CbHost->setEditText(FromUtf8(setup_.check.default_host));

  LHost = new QLabel(this);
  LHost->setObjectName("LHost");
  LHost->move(16, 5);

  CsePort = new PortSpinEdit(this);
  CsePort->setObjectName("CsePort");
  CsePort->setGeometry(159, 24, 58, 22);
  CsePort->SetValue(protocol::kDefaultPort);

  LPort = new QLabel(this);
  LPort->setObjectName("LPort");
  LPort->move(167, 5);

  BCheck = new CheckButton(this);
  BCheck->setObjectName("BCheck");
  BCheck->setGeometry(8, 51, 209, 25);
  BCheck->setAutoDefault(false);
  BCheck->setDefault(false);
  connect(BCheck, &QPushButton::clicked, this, &TMainForm::BCheckClick);

  MLog = new LogView(this);
  MLog->setObjectName("MLog");
  MLog->setGeometry(8, 82, 209, 106);

  setTabOrder(CbHost, CsePort);
  setTabOrder(CsePort, BCheck);
  setTabOrder(BCheck, MLog);

  WaitTimer = new QTimer(this);
  WaitTimer->setInterval(kWaitTickMs);
  connect(WaitTimer, &QTimer::timeout, this, &TMainForm::WaitTimerTimer);
  WaitTimer->start();

  bridge_ = std::make_shared<CheckBridge>(this, setup_.end_process);

  // 2. and 3. The language.
  WaitStep = 0;
  language_ = UiLanguage::Russian;
  language_ = ReadUiLanguage(setup_.config);

  // 4. The captions.
  setWindowTitle(Caption(Msg::Title));
  LHost->setText(Caption(Msg::HostLabel));
  LHost->adjustSize();
  LPort->setText(Caption(Msg::PortLabel));
  LPort->adjustSize();
  BCheck->setText(Caption(Msg::CheckButton));

  // 5. The server list; the host field keeps the default host. A host name that is not UTF-8 is
  // read as Windows-1251, as file names are.
  for (const std::string& host : ReadServerList(setup_.config)) {
    CbHost->addItem(FromUtf8(DisplayName(host)));
  }
  // The first item added became the current one: with none, the Down key starts at the first.
  CbHost->setCurrentIndex(-1);
  CbHost->setEditText(FromUtf8(setup_.check.default_host));

  // 6. The checksum, ready before any check.
  BuildChecksumTable();

  // 7. Unattended: the check starts before the window is first shown.
  if (setup_.check.unattended) BCheckClick();
}

TMainForm::~TMainForm() {
  bridge_->Detach();
}

QString TMainForm::Caption(Msg key) const {
  return FromUtf8(Text(key, language_));
}

std::string TMainForm::HostText() const {
  return CbHost->currentText().toStdString();
}

long TMainForm::PortValue() {
  return CsePort->Value();
}

void TMainForm::SetServer(std::string_view host, long port) {
  CbHost->setEditText(FromUtf8(host));
  CsePort->SetValue(port);
}

void TMainForm::AppendLog(std::string_view line) {
  // In the log now; painted with the next frame. A very long line is shown cut, the copy keeps it.
  MLog->AppendLine(line);
  if (setup_.log_copy) setup_.log_copy(line);
}

void TMainForm::GiveBackCheckButton(std::string_view caption) {
  BCheck->setEnabled(true);
  BCheck->setText(FromUtf8(caption));
  BCheck->ShowProgress(0, 0);
  BCheck->setAccessibleDescription(QString());
  check_running_ = false;
  // The focus goes back to the button if it was there, unless the user has put it elsewhere.
  QWidget* focus = QApplication::focusWidget();
  if (button_had_focus_ && (focus == nullptr || focus == focus_while_checking_)) {
    BCheck->setFocus(Qt::OtherFocusReason);
  }
  button_had_focus_ = false;
}

void TMainForm::BCheckClick() {
  button_had_focus_ = BCheck->hasFocus();
  BCheck->setEnabled(false);
  focus_while_checking_ = QApplication::focusWidget();
  check_running_ = true;
  AppendLog(Text(Msg::BeginChecking, language_));
  WaitStep = 0;
  BCheck->setText(Caption(Msg::Wait));

  progress_->Clear();
  CheckSettings settings = setup_.check;
  settings.language = language_;
  if (!StartUpdateCheck(bridge_, progress_, std::move(settings))) {
    // No thread could be started: nothing runs, so the window goes back to idle.
    GiveBackCheckButton(Text(Msg::CheckButton, language_));
    AppendLog(Text(Msg::CheckingEnd, language_));
    if (setup_.check.unattended && setup_.end_process) setup_.end_process();
  }
}

void TMainForm::WaitTimerTimer() {
  if (BCheck->isEnabled()) return;
  QString caption = Caption(Msg::Wait);
  for (int i = 0; i < WaitStep; ++i) caption = "." + caption + ".";
  BCheck->setText(caption);
  if (++WaitStep == kWaitSteps) WaitStep = 0;
  ShowProgress();
}

void TMainForm::ShowProgress() {
  // Read once a tick: the worker publishes without handing anything over.
  const TransferProgress::Snapshot now = progress_->Read();
  if (!now.active) {
    BCheck->ShowProgress(0, 0);
    BCheck->setAccessibleDescription(QString());
    return;
  }
  BCheck->ShowProgress(now.received, now.total);
  BCheck->setAccessibleDescription(FromUtf8(ProgressText(language_, now.received, now.total)));
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (check_running_ && setup_.end_process) {
    // The check is not waited for; only a file write under way is, so that no file is left half
    // written or a temporary file behind.
    std::lock_guard no_write_under_way(FileWriteGate());
    setup_.end_process();
  }
  QWidget::closeEvent(event);
}

QIcon UpdaterIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2E, 0x7D, 0x32));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(4, 4, 56, 56);
  QPainterPath arrow;
  arrow.moveTo(26, 14);
  arrow.lineTo(38, 14);
  arrow.lineTo(38, 32);
  arrow.lineTo(48, 32);
  arrow.lineTo(32, 50);
  arrow.lineTo(16, 32);
  arrow.lineTo(26, 32);
  arrow.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(arrow);
  return QIcon(pixmap);
}

}  // namespace updater
