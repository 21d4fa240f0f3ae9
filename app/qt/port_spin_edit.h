// The port field: a whole number with up and down buttons whose text may hold anything while the
// user types. Reading the value converts the text (leading blanks, a sign, "$" or "0x" for
// hexadecimal); text that is no 32-bit whole number reads as the minimum and is replaced by it.
// Reading does not clamp; setting the value, the arrows and leaving the field do. The value steps
// only with the buttons and the Up and Down keys: not with Page Up/Down, not with the mouse wheel.
#pragma once

#include <QAbstractSpinBox>
#include <optional>

#include "app/form/port_rules.h"

namespace updater {

class PortSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit PortSpinEdit(QWidget* parent = nullptr);

  int MinValue() const { return min_value_; }
  int MaxValue() const { return max_value_; }

  long Value();
  void SetValue(long value);

  // The text as a number, or nothing when it is not one.
  static std::optional<long> ParseNumber(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int min_value_ = kPortMin;
  int max_value_ = kPortMax;
  int increment_ = kPortIncrement;
};

}  // namespace updater
