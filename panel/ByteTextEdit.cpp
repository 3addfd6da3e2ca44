/*
 * A plain text edit that caps its content at maximum_ characters and keeps the data field's byte
 * pictures. Typed text is cut back afterwards by EnforceLimit, which runs on every textChanged;
 * pasted or dropped text is cut to the remaining room before it goes in and passed through
 * ControlsAsPictures, so EnforceLimit then normally has nothing to cut. text() gives the content
 * with Qt's paragraph and line separators turned back into line feeds.
 */
#include "panel/ByteTextEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

#include "panel/ByteText.h"

namespace telvar {

ByteTextEdit::ByteTextEdit(int maximum, QWidget* parent)
    : QPlainTextEdit(parent), maximum_(maximum) {
  // Tied to every change, so whatever way the text grows past the maximum, it is cut back.
  connect(this, &QPlainTextEdit::textChanged, this, &ByteTextEdit::EnforceLimit);
}

QString ByteTextEdit::text() const {
  // toRawText keeps characters that toPlainText replaces, the no-break space among them; only the
  // separators are normalised here.
  QString raw = document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return raw;
}

void ByteTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  const QTextCursor cursor = textCursor();
  // characterCount includes the final paragraph mark, hence the 1, and the selection is about to
  // be replaced: maximum 10, 8 held, 3 selected gives held 5 and room 5.
  const int held =
      document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
  const int room = held >= maximum_ ? 0 : maximum_ - held;
  QString text = source->text();
  if (text.size() > room) {
    text.truncate(room);
    // A cut inside a surrogate pair would leave half a character, so the high surrogate goes too,
    // at the cost of one character of room.
    if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);  // no half character
  }
  QMimeData shown;
  shown.setText(ControlsAsPictures(text));
  QPlainTextEdit::insertFromMimeData(&shown);
}

void ByteTextEdit::keyPressEvent(QKeyEvent* event) {
  // Tab moves the focus on, so Ctrl+Tab types the tab, as in Windows' multi-line edit boxes (Qt's
  // text boxes take no Ctrl+Tab as typing).
  if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier && !isReadOnly()) {
    // The tab goes in as its control picture, U+2409, one character against the limit.
    insertPlainText(BytesToScreen("\t"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ByteTextEdit::EnforceLimit() {
  const int length = document()->characterCount() - 1;  // less the final paragraph mark
  const int excess = length - maximum_;
  if (excess <= 0) return;
  QTextCursor cursor = textCursor();
  const int end = cursor.position();
  // The excess is taken to sit just before the cursor, where the last insertion ended: maximum 10,
  // length 13, cursor 12 removes positions 9 to 12.
  const int start = end - excess;
  if (start >= 0) {
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
  } else {
    // With the cursor too near the start for that, everything beyond position maximum_ goes.
    cursor.setPosition(maximum_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  }
  // The removal fires textChanged again; the length is now at the maximum, so that call returns at
  // once.
  cursor.removeSelectedText();
  setTextCursor(cursor);
}

}  // namespace telvar
