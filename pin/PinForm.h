#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace telvar {

// The PIN entry dialog. It opens on the caller's default (byte text) and, when the user confirms
// with OK, holds the entered value in ASCII form; closed otherwise, it holds nothing.
class PinForm : public QDialog {
  Q_OBJECT

 public:
  PinForm(const std::string& defaultPin, const QString& prompt, QWidget* parent = nullptr);
  ~PinForm() override;

  // What the user confirmed with OK; nothing before that, or when the dialog closed otherwise.
  const std::optional<std::string>& ConfirmedPin() const { return confirmed_; }

  // Shows the dialog modally and hands back what the user confirmed.
  static std::optional<std::string> Ask(const std::string& defaultPin, const QString& prompt,
                                        QWidget* parent);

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

  std::optional<std::string> confirmed_;
  QRadioButton* OpASCII_ = nullptr;
  QRadioButton* OpHex_ = nullptr;
  QLineEdit* PinAscii_ = nullptr;
  QLineEdit* PinHex_ = nullptr;
  QCheckBox* Check1_ = nullptr;
};

}  // namespace telvar
