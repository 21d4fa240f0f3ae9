/*
 * Edits a port as text in a spin box, with the line edit's text as the only store of the number.
 * Reading goes through ParseNumber and writing through SetValue, which clamps to min_value_ and
 * max_value_ and writes plain decimal. Typing is never refused, so the text may be unreadable
 * until Value is called or the field loses the focus.
 */
#include "app/port_spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace updater {

PortSpinEdit::PortSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  SetValue(0);
}

// Accepts leading spaces, one sign, then decimal digits or hexadecimal after $ or 0x: " $1F" gives
// 31 and "+80" gives 80. A trailing space is no digit, so "80 " gives nullopt.
std::optional<long> PortSpinEdit::ParseNumber(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (!rest.empty() && rest.front() == '$') {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.remove_prefix(2);
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", is no number.
  if (rest.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : rest) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked after each digit, so the 64-bit magnitude can't wrap however long the text is.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 10) {
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit) return std::nullopt;
    return negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
  }
  // Hexadecimal spells the 32 bits, as the number's two's complement.
  const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
  // $FFFFFFFF becomes -1, and so -$FFFFFFFF becomes 1.
  return negative ? -static_cast<long>(bits) : static_cast<long>(bits);
}

// Unreadable text is replaced in the field by the minimum, so the user sees the number that is
// used. A readable number is returned as typed, without clamping.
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
  SetValue(Value() + static_cast<long>(steps) * increment_);
}

QValidator::State PortSpinEdit::validate(QString&, int&) const {
  return QValidator::Acceptable;  // anything may be typed; reading and leaving the field decide
}

QAbstractSpinBox::StepEnabled PortSpinEdit::stepEnabled() const {
  // Both arrows stay live at the limits; the clamp in SetValue stops the number there.
  return StepUpEnabled | StepDownEnabled;
}

void PortSpinEdit::focusOutEvent(QFocusEvent* event) {
  const auto number = ParseNumber(lineEdit()->text());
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
