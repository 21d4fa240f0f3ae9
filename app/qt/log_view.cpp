#include "app/qt/log_view.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace updater {
namespace {

// One frame at 60 Hz: lines that come faster are painted together.
constexpr int kFrameMs = 16;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);  // a log is never edited: no undo history to keep
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A caret for the keys, as a read-only memo has on Windows.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  connect(&frame_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
}

void LogView::AppendLine(std::string_view utf8) {
  if (isVisible() && !frame_.isActive()) {
    // Painting waits for the end of the frame; the document and the scroll bars change now.
    setUpdatesEnabled(false);
    frame_.start();
  }
  appendPlainText(FromUtf8(utf8));
}

void LogView::DropOldestLines(std::size_t count) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(count));
  cursor.removeSelectedText();
}

void LogView::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!hasFocus()) return;
  // The focus mark: a dotted frame just inside the text area.
  QPainter painter(viewport());
  QPen pen(palette().color(QPalette::Text));
  pen.setStyle(Qt::DotLine);
  painter.setPen(pen);
  painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}

void LogView::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::ControlModifier &&
      (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
    QTextCursor cursor = textCursor();
    cursor.movePosition(event->key() == Qt::Key_Home ? QTextCursor::Start : QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace updater
