// The Check button: a push button that also starts on Enter while it has the focus, and that can
// show how far a download has come as a fill behind its caption while it is disabled, in the
// shared form's look (app/form/progress_look.h).
#pragma once

#include <QPushButton>
#include <cstdint>

#include "app/form/progress_look.h"

namespace updater {

class CheckButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CheckButton(QWidget* parent = nullptr);

  // A fill for `received` of `total` bytes; total 0 takes the fill away.
  void ShowProgress(std::uint32_t received, std::uint32_t total);
  // The share of the width that the fill covers, 0 to 1 (0 when there is none).
  double FillShare() const;

  QColor CaptionColor() const;
  QColor FillColor() const { return fill_; }
  QColor FaceColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ChooseColors();

  form::ProgressFill fill_share_;
  QColor fill_;
};

}  // namespace updater
