#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace telvar {

// The PIN entry dialog. It opens on `pinCode` (the caller's default, byte text) and, when the
// user confirms with OK, leaves the entered value there in ASCII form. Closing it otherwise
// leaves `pinCode` as it was.
class PinForm : public QDialog {
  Q_OBJECT

 public:
  PinForm(std::string& pinCode, const QString& prompt, QWidget* parent = nullptr);
  ~PinForm() override;

  static QString WarningText();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SwitchToAscii();
  void SwitchToHex();
  void DisplayPinCode(bool shown);
  bool ConvertHexToAscii();
  void Confirm();
  void Warn(const QString& text);

  std::string& pinCode_;
  QRadioButton* OpASCII_ = nullptr;
  QRadioButton* OpHex_ = nullptr;
  QLineEdit* PinAscii_ = nullptr;
  QLineEdit* PinHex_ = nullptr;
  QCheckBox* Check1_ = nullptr;
};

}  // namespace telvar
