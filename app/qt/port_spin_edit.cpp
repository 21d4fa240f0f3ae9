#include "app/qt/port_spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <string>

#include "app/form/port_rules.h"

namespace updater {
namespace {

std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

PortSpinEdit::PortSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  SetValue(0);
}

QString PortSpinEdit::Text() const {
  return lineEdit()->text();
}

void PortSpinEdit::SetText(const QString& text) {
  lineEdit()->setText(text);
}

long PortSpinEdit::Value() {
  const PortReading reading = ReadPort(ToUtf8(Text()));
  if (reading.replacement) SetText(QString::fromStdString(*reading.replacement));
  return reading.value;
}

void PortSpinEdit::SetValue(long value) {
  SetText(QString::fromStdString(PortText(value)));
}

void PortSpinEdit::stepBy(int steps) {
  // One step whatever the modifier: the spin box's base makes Ctrl a step of ten.
  SetText(QString::fromStdString(SteppedPortText(ToUtf8(Text()), steps)));
}

QValidator::State PortSpinEdit::validate(QString&, int&) const {
  return QValidator::Acceptable;  // anything may be typed; reading and leaving the field decide
}

QAbstractSpinBox::StepEnabled PortSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

void PortSpinEdit::focusOutEvent(QFocusEvent* event) {
  if (const auto corrected = PortTextOnLeaving(ToUtf8(Text()))) {
    SetText(QString::fromStdString(*corrected));
  }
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
