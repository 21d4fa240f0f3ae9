#include "app/qt/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include "app/form/window_layout.h"

namespace updater {
namespace {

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
  font.setPixelSize(-form::kFontHeight);
  return font;
}

// A place as designed, in Qt's device-independent pixels (Qt scales them to the screen).
QRect Geometry(form::Place place) {
  return QRect(place.left, place.top, place.width, place.height);
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

TMainForm::TMainForm(FormSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  // 1. The form and its controls, as designed.
  setFixedSize(form::kClientSize.width, form::kClientSize.height);
  setFont(WindowFont());
  setWindowIcon(UpdaterIcon());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  CbHost = new QComboBox(this);
  CbHost->setObjectName("CbHost");
  CbHost->setGeometry(Geometry(form::kHostFieldPlace));
  CbHost->setEditable(true);
  CbHost->setMaxVisibleItems(8);
  CbHost->setInsertPolicy(QComboBox::NoInsert);

  LHost = new QLabel(this);
  LHost->setObjectName("LHost");
  LHost->move(form::kHostLabelPlace.left, form::kHostLabelPlace.top);

  CsePort = new PortSpinEdit(this);
  CsePort->setObjectName("CsePort");
  CsePort->setGeometry(Geometry(form::kPortFieldPlace));

  LPort = new QLabel(this);
  LPort->setObjectName("LPort");
  LPort->move(form::kPortLabelPlace.left, form::kPortLabelPlace.top);

  BCheck = new CheckButton(this);
  BCheck->setObjectName("BCheck");
  BCheck->setGeometry(Geometry(form::kCheckButtonPlace));
  BCheck->setAutoDefault(false);
  BCheck->setDefault(false);
  connect(BCheck, &QPushButton::clicked, this, &TMainForm::BCheckClick);

  MLog = new LogView(this);
  MLog->setObjectName("MLog");
  MLog->setGeometry(Geometry(form::kLogPlace));

  setTabOrder(CbHost, CsePort);
  setTabOrder(CsePort, BCheck);
  setTabOrder(BCheck, MLog);

  WaitTimer = new QTimer(this);
  WaitTimer->setInterval(form::kWaitTickMs);
  connect(WaitTimer, &QTimer::timeout, this, &TMainForm::WaitTimerTimer);
  WaitTimer->start();

  // 2. to 7.
  auto ui_thread = std::make_unique<QtUiThread>(this);
  ui_thread_ = ui_thread->window();
  form::FormView& view = *this;
  form_ = std::make_unique<form::SharedForm>(view, std::move(ui_thread), std::move(setup));
}

TMainForm::~TMainForm() {
  // Closed is called while form_ is still whole. The controls outlive both steps, as the QWidget
  // destructor deletes them later.
  ui_thread_->Closed();
  form_.reset();
}

void TMainForm::SetTitle(std::string_view text) {
  setWindowTitle(FromUtf8(text));
}

void TMainForm::SetHostLabel(std::string_view text) {
  LHost->setText(FromUtf8(text));
  // The label was given a place but no size, so it must be fitted to each new text or the text
  // could be cut off.
  LHost->adjustSize();
}

void TMainForm::SetPortLabel(std::string_view text) {
  LPort->setText(FromUtf8(text));
  LPort->adjustSize();
}

void TMainForm::SetServerList(std::span<const std::string> hosts) {
  // Kept because adding to an empty list and clearing the index both change the edit text. The
  // hosts are appended, so a second call would list them twice.
  const QString text = CbHost->currentText();
  for (const std::string& host : hosts) CbHost->addItem(FromUtf8(host));
  // The first item added became the current one: with none, the Down key starts at the first.
  CbHost->setCurrentIndex(-1);
  CbHost->setEditText(text);
}

std::string TMainForm::HostText() const {
  return CbHost->currentText().toStdString();
}

void TMainForm::SetHostText(std::string_view text) {
  CbHost->setEditText(FromUtf8(text));
}

std::string TMainForm::PortText() const {
  return ToUtf8(CsePort->Text());
}

void TMainForm::SetPortText(std::string_view text) {
  CsePort->SetText(FromUtf8(text));
}

void TMainForm::SetCheckCaption(std::string_view text) {
  BCheck->setText(FromUtf8(text));
}

void TMainForm::EnableCheck(bool enabled) {
  BCheck->setEnabled(enabled);
  // Read after the button is disabled: if it had the focus, Qt has by now moved it on, for example
  // to the log, next in the tab order. GiveFocusBackToCheck compares against this widget.
  if (!enabled) focus_while_checking_ = QApplication::focusWidget();
}

bool TMainForm::CheckHasFocus() const {
  return BCheck->hasFocus();
}

void TMainForm::GiveFocusBackToCheck() {
  QWidget* focus = QApplication::focusWidget();
  // Focus still where it was when the check began means the user hasn't moved it; if they have
  // since gone to the host field, it stays there. The button must be enabled again first, since a
  // disabled widget can't take the focus.
  if (focus == nullptr || focus == focus_while_checking_) BCheck->setFocus(Qt::OtherFocusReason);
}

void TMainForm::ShowCheckProgress(std::uint32_t received, std::uint32_t total,
                                  std::string_view description) {
  BCheck->ShowProgress(received, total);
  // The bar is only painted, so screen readers get the progress from this text.
  BCheck->setAccessibleDescription(FromUtf8(description));
}

void TMainForm::AppendLogLine(std::string_view line) {
  // In the log now; painted with the next frame.
  MLog->AppendLine(line);
}

void TMainForm::DropOldestLogLines(std::size_t count) {
  MLog->DropOldestLines(count);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  form_->Closing();
  QWidget::closeEvent(event);
}

// Needs the application object to exist, as QPixmap does.
QIcon UpdaterIcon() {
  QPixmap pixmap(64, 64);
  // A new pixmap's content is undefined; without this the corners outside the circle could show
  // anything.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2E, 0x7D, 0x32));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(4, 4, 56, 56);
  QPainterPath arrow;
  // A downward arrow centred on x = 32: the shaft spans 26 to 38, the head 16 to 48, and the tip
  // is at y = 50, inside the circle that ends at 60.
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
