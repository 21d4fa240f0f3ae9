/*
 * Builds the updater's Qt window and runs checks from it. The constructor makes the controls,
 * applies the configuration and, when unattended, starts a check itself. BCheckClick disables the
 * button and hands a detached worker thread its own copy of the settings and a shared hold on the
 * bridge; a timer animates the caption until GiveBackCheckButton enables the button again.
 * check_running_ tells closeEvent whether closing the window has to end the process.
 */
#include "app/main_form.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cstdio>
#include <thread>

#include "app/check_bridge.h"
#include "common/checksum.h"
#include "settings/settings.h"
#include "update/protocol.h"
#include "update/write_gate.h"

namespace updater {
namespace {

constexpr int kWaitTickMs = 500;
constexpr int kWaitSteps = 10;

// The static initialiser adds the font file once per process, however many forms are made. Where
// no Tahoma is found, the style hint leads Qt to another sans serif font.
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
  // 8 points at 96 dpi are 8 * 96 / 72 = 10.67, so 11 pixels. A size in pixels keeps the text in
  // step with the fixed geometry whatever dpi the screen reports.
  font.setPixelSize(11);
  return font;
}

QString FromUtf8(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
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

  // The controls and the timer have the form as parent, so Qt deletes them with it.
  CbHost = new QComboBox(this);
  CbHost->setObjectName("CbHost");
  CbHost->setGeometry(8, 24, 145, 21);
  CbHost->setEditable(true);
  CbHost->setMaxVisibleItems(8);
  // Without this, pressing Enter in the field would add the typed text to the server list.
  CbHost->setInsertPolicy(QComboBox::NoInsert);
  CbHost->setEditText(FromUtf8(setup_.default_host));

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

  BCheck = new QPushButton(this);
  BCheck->setObjectName("BCheck");
  BCheck->setGeometry(8, 51, 209, 25);
  BCheck->setAutoDefault(false);
  BCheck->setDefault(false);
  connect(BCheck, &QPushButton::clicked, this, &TMainForm::BCheckClick);

  MLog = new QPlainTextEdit(this);
  MLog->setObjectName("MLog");
  MLog->setGeometry(8, 82, 209, 106);
  MLog->setReadOnly(true);
  MLog->setUndoRedoEnabled(false);  // a log is never edited: no undo history to keep
  MLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  MLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  setTabOrder(CbHost, CsePort);
  setTabOrder(CsePort, BCheck);
  setTabOrder(BCheck, MLog);

  WaitTimer = new QTimer(this);
  WaitTimer->setInterval(kWaitTickMs);
  connect(WaitTimer, &QTimer::timeout, this, &TMainForm::WaitTimerTimer);
  WaitTimer->start();

  // Must exist before step 7, where the worker takes its share of it.
  bridge_ = std::make_shared<CheckBridge>(this, setup_.end_process);

  // 2. and 3. The language.
  WaitStep = 0;
  language_ = UiLanguage::Russian;
  language_ = ReadUiLanguage(setup_.config);

  // 4. The captions.
  setWindowTitle(Caption(Msg::Title));
  LHost->setText(Caption(Msg::HostLabel));
  // The labels have only a position so far; their size can be fitted once the text in the chosen
  // language is set.
  LHost->adjustSize();
  LPort->setText(Caption(Msg::PortLabel));
  LPort->adjustSize();
  BCheck->setText(Caption(Msg::CheckButton));

  // 5. The server list; the host field keeps the default host.
  for (const std::string& host : ReadServerList(setup_.config)) CbHost->addItem(FromUtf8(host));
  // The first item added to an empty combo box becomes the current one and replaces the text in
  // the field, so the default host is put back.
  CbHost->setEditText(FromUtf8(setup_.default_host));

  // 6. The checksum, ready before any check.
  BuildChecksumTable();

  // 7. Unattended: the check starts before the window is first shown.
  if (setup_.unattended) BCheckClick();
}

TMainForm::~TMainForm() {
  // Runs before QWidget's destructor deletes the controls. A worker may still hold the bridge
  // after the form has gone.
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
  MLog->appendPlainText(FromUtf8(line));
  // Paints the new line at once instead of waiting for the event loop to come round.
  MLog->viewport()->repaint();
  if (setup_.log_to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reader would get the lines
    // late.
    std::fflush(stdout);
  }
}

void TMainForm::GiveBackCheckButton(std::string_view caption) {
  BCheck->setEnabled(true);
  BCheck->setText(FromUtf8(caption));
  // From here on, closing the window no longer ends the process through end_process.
  check_running_ = false;
}

void TMainForm::BCheckClick() {
  BCheck->setEnabled(false);
  check_running_ = true;
  AppendLog(Text(Msg::BeginChecking, language_));
  WaitStep = 0;
  BCheck->setText(Caption(Msg::Wait));

  CheckSettings settings = setup_.check;
  settings.language = language_;
  settings.unattended = setup_.unattended;
  settings.default_host = setup_.default_host;
  try {
    // The thread gets no pointer to the form, only the bridge and the settings, since nothing
    // joins it and the form may go first.
    std::thread([bridge = bridge_, settings = std::move(settings)] {
      RunUpdateCheck(*bridge, settings);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: nothing runs, so the window goes back to idle.
    GiveBackCheckButton(Text(Msg::CheckButton, language_));
    AppendLog(Text(Msg::CheckingEnd, language_));
    // An unattended run has nobody to close the window, so the process is ended here too.
    if (setup_.unattended && setup_.end_process) setup_.end_process();
  }
}

void TMainForm::WaitTimerTimer() {
  // The timer runs from construction on; an enabled button means that no check is under way.
  if (BCheck->isEnabled()) return;
  QString caption = Caption(Msg::Wait);
  // Step 3 shows three dots on each side of the text. Steps 0 to 9 at 500 ms each make a cycle of
  // five seconds.
  for (int i = 0; i < WaitStep; ++i) caption = "." + caption + ".";
  BCheck->setText(caption);
  if (++WaitStep == kWaitSteps) WaitStep = 0;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (check_running_ && setup_.end_process) {
    // The check is not waited for; only a file write under way is, so that no file is left half
    // written or a temporary file behind.
    std::lock_guard no_write_under_way(FileWriteGate());
    // Called with the gate still held, so that no write waiting for the gate can start while the
    // process ends.
    setup_.end_process();
  }
  QWidget::closeEvent(event);
}

// Draws the icon in code: a white arrow pointing down on a green disc, both centred on x = 32. A
// QPixmap needs the application object, so call this only once that exists.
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
