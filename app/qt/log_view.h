// The log: read-only lines, no wrapping, scroll bars on both sides. A line goes in at once, but
// the view is painted at the display's pace rather than once per line, and it keeps following new
// lines unless the user has scrolled up. A line too long for any real file name is shown cut in
// the middle. The log shows a focus mark, and Ctrl+Home / Ctrl+End go to its start and end.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <string_view>

namespace updater {

// Lines longer than this many bytes are shown cut (stdout keeps them whole).
inline constexpr std::size_t kLongestShownLine = 1024;

// The line as the log shows it: whole, or its start and end around an ellipsis, cut only between
// whole characters. `utf8` is UTF-8.
QString ShownLine(std::string_view utf8);

class LogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);

  // Adds a line at the end; it is in the document when this returns.
  void AppendLine(std::string_view utf8);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTimer frame_;  // ends a batch of lines: the view is painted when it fires
};

}  // namespace updater
