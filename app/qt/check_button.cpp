/*
 * Draws download progress as a bar between the button's face and its caption while the button is
 * disabled. ShowProgress stores the share and asks for a repaint, and paintEvent combines it with
 * the colours that ChooseColors derived from the palette. Those colours are chosen at construction
 * and again after a palette or style change.
 */
#include "app/qt/check_button.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "app/qt/colour_contrast.h"

namespace updater {

CheckButton::CheckButton(QWidget* parent) : QPushButton(parent) {
  ChooseColors();
}

void CheckButton::ChooseColors() {
  QPalette colours = palette();
  const form::ProgressColours chosen =
      form::ChooseProgressColours(ToRgb(colours.color(QPalette::Active, QPalette::Button)),
                                  ToRgb(colours.color(QPalette::Disabled, QPalette::ButtonText)),
                                  ToRgb(colours.color(QPalette::Active, QPalette::Highlight)));
  const QColor caption = ToQColor(chosen.caption);
  fill_ = ToQColor(chosen.fill);
  // setPalette sends a PaletteChange, which leads through changeEvent back here. The comparison
  // ends that loop once the caption already has the chosen colour.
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
  // Repaints only when Set returns true.
  if (fill_share_.Set(received, total)) update();
}

double CheckButton::FillShare() const {
  return fill_share_.Share();
}

void CheckButton::paintEvent(QPaintEvent* event) {
  if (isEnabled() || !fill_share_.Shown()) {
    QPushButton::paintEvent(event);
    return;
  }
  // The plain button, with the fill laid between its face and its caption.
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);
  // Two pixels stay free on each side, so a button of 209 by 25 leaves 205 by 21 for a full bar.
  QRect fill = rect().adjusted(2, 2, -2, -2);
  fill.setWidth(fill_share_.Width(fill.width()));
  if (!fill.isEmpty()) painter.fillRect(fill, fill_);
  // Drawn last, or the fill would cover the text.
  painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void CheckButton::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, as on Windows; keypad Enter too.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (isEnabled()) click();
    // Accepted even if the button is disabled, so that Enter doesn't travel on to the parent.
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
