// The port field in Qt: a text with up and down buttons, by the rules of app/form/port_rules.h.
// The value steps only with the buttons and the Up and Down keys: not with Page Up/Down, not with
// the mouse wheel.
#pragma once

#include <QAbstractSpinBox>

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
  QString Text() const;
  void SetText(const QString& text);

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
};

}  // namespace updater
