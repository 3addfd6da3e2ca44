#pragma once

#include <QPlainTextEdit>

namespace telvar {

// A multi-line text box that holds at most `maximum` characters, however they arrive (typed,
// pasted, dropped): what goes beyond is cut from what was just put in.
class ByteTextEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ByteTextEdit(int maximum, QWidget* parent = nullptr);
  // The text exactly as held: unlike toPlainText(), no-break spaces (the byte 0xA0) stay.
  QString text() const;

 private:
  void EnforceLimit();
  int maximum_;
};

}  // namespace telvar
