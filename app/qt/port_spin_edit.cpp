#include "app/qt/port_spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>
#include <string_view>

#include "app/form/port_rules.h"

namespace updater {

PortSpinEdit::PortSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  SetValue(0);
}

std::optional<long> PortSpinEdit::ParseNumber(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return ParsePortText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

long PortSpinEdit::Value() {
  const auto number = ParseNumber(lineEdit()->text());
  if (number) return *number;
  lineEdit()->setText(QString::number(min_value_));
  return min_value_;
}

void PortSpinEdit::SetValue(long value) {
  const long clamped = std::clamp<long>(value, min_value_, max_value_);
  lineEdit()->setText(QString::number(clamped));
}

void PortSpinEdit::stepBy(int steps) {
  // One step whatever the modifier: the spin box's base makes Ctrl a step of ten.
  const long direction = steps > 0 ? 1 : steps < 0 ? -1 : 0;
  SetValue(Value() + direction * increment_);
}

QValidator::State PortSpinEdit::validate(QString&, int&) const {
  return QValidator::Acceptable;  // anything may be typed; reading and leaving the field decide
}

QAbstractSpinBox::StepEnabled PortSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

void PortSpinEdit::focusOutEvent(QFocusEvent* event) {
  // A number within the bounds stays as typed ("$10" too); anything else is set right.
  const auto number = ParseNumber(lineEdit()->text());
  if (!number || *number < min_value_ || *number > max_value_)
    SetValue(number.value_or(min_value_));
  QAbstractSpinBox::focusOutEvent(event);
}

void PortSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
    event->ignore();  // not a step of ten, as the spin box's base would make it
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void PortSpinEdit::wheelEvent(QWheelEvent* event) {
  event->ignore();  // scrolling over the window must not change the port
}

}  // namespace updater
