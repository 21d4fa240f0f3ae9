#include "app/qt/check_button.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "app/qt/colour_contrast.h"

namespace updater {
namespace {

// The caption stands out well from the face, so that the fill can be a clear tint and still
// leave the caption readable on it.
constexpr double kCaptionContrast = 7.0;

}  // namespace

CheckButton::CheckButton(QWidget* parent) : QPushButton(parent) {
  ChooseColors();
}

void CheckButton::ChooseColors() {
  // The style's own disabled caption is grey on grey (about 1.7:1); it is darkened (or lightened,
  // on a dark theme) until it reads, and the fill is a tint of the selection colour that keeps the
  // caption readable on it too.
  QPalette colours = palette();
  const QColor face = colours.color(QPalette::Active, QPalette::Button);
  const QColor caption = ReadableAgainst(colours.color(QPalette::Disabled, QPalette::ButtonText),
                                         face, kCaptionContrast);
  fill_ = ReadableAgainst(Blend(colours.color(QPalette::Active, QPalette::Highlight), face, 0.3),
                          caption, kReadableContrast + 0.3);
  if (colours.color(QPalette::Disabled, QPalette::ButtonText) != caption) {
    colours.setColor(QPalette::Disabled, QPalette::ButtonText, caption);
    setPalette(colours);
  }
}

QColor CheckButton::CaptionColor() const {
  return palette().color(QPalette::Disabled, QPalette::ButtonText);
}

QColor CheckButton::FaceColor() const {
  return palette().color(QPalette::Active, QPalette::Button);
}

void CheckButton::ShowProgress(std::uint32_t received, std::uint32_t total) {
  if (received > total) received = total;
  if (received == received_ && total == total_) return;
  received_ = received;
  total_ = total;
  update();
}

double CheckButton::FillShare() const {
  if (total_ == 0) return 0.0;
  return static_cast<double>(received_) / static_cast<double>(total_);
}

void CheckButton::paintEvent(QPaintEvent* event) {
  if (isEnabled() || total_ == 0) {
    QPushButton::paintEvent(event);
    return;
  }
  // The plain button, with the fill laid between its face and its caption.
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);
  QRect fill = rect().adjusted(2, 2, -2, -2);
  fill.setWidth(static_cast<int>(fill.width() * FillShare() + 0.5));
  if (!fill.isEmpty()) painter.fillRect(fill, fill_);
  painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void CheckButton::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, as on Windows; keypad Enter too.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (isEnabled()) click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void CheckButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // Own palette changes come back here too; ChooseColors only sets what differs.
    ChooseColors();
  }
  QPushButton::changeEvent(event);
}

}  // namespace updater
