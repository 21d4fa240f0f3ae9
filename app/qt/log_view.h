// The log: read-only lines, no wrapping, scroll bars on both sides. A line goes in at once, but
// the view is painted at the display's pace rather than once per line, and it keeps following new
// lines unless the user has scrolled up. The log shows a focus mark, and Ctrl+Home / Ctrl+End go
// to its start and end.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <string_view>

namespace updater {

class LogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);

  // Adds a line (UTF-8) at the end; it is in the document when this returns.
  void AppendLine(std::string_view utf8);
  // Takes the oldest `count` lines out.
  void DropOldestLines(std::size_t count);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTimer frame_;  // ends a batch of lines: the view is painted when it fires
};

}  // namespace updater
