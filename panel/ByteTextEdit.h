#pragma once

#include <QPlainTextEdit>

namespace telvar {

// A multi-line text box that holds at most `maximum` characters, however they arrive (typed,
// pasted, dropped): what goes beyond is cut from what was just put in. Tab moves the focus on
// (with setTabChangesFocus), so Ctrl+Tab types the tab. A control character pasted or dropped
// in, the tab among them, shows as its control picture, as the same byte read from the card
// does; line breaks stay line breaks.
class ByteTextEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ByteTextEdit(int maximum, QWidget* parent = nullptr);
  // The text exactly as held: unlike toPlainText(), no-break spaces (the byte 0xA0) stay.
  QString text() const;

 protected:
  // What is pasted or dropped is cut to the room left before it goes in: inserting a megabyte
  // whole and cutting it back afterwards froze the program for half a minute.
  void insertFromMimeData(const QMimeData* source) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void EnforceLimit();
  int maximum_;
};

}  // namespace telvar
