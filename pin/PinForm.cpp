/*
 * Builds the PIN dialog, whose character box and hex box hold the same PIN in two forms, with only
 * the box of the checked radio button enabled. Switching the radio button rebuilds the newly
 * enabled box from the other one: ASCII from hex through ConvertHexBox, hex from ASCII through
 * TextToHex. OK takes the value from the character box, after converting the hex box first in hex
 * mode, stores it in confirmed_ and accepts. Ask copies that value out before the dialog's
 * destructor overwrites both boxes and wipes confirmed_.
 */
#include "pin/PinForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>

#include "card/Conversions.h"
#include "card/Secret.h"
#include "pin/PinConversion.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"

namespace telvar {

namespace {

// Masked PIN boxes show every character as "*".
class AsteriskStyle : public QProxyStyle {
 public:
  // Only the password character is changed; every other hint is answered by the base style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// Each byte becomes the character with the same code, so bytes 0x80 to 0xFF survive; Bytes turns
// such text back into the same bytes.
QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& text) {
  return text.toLatin1().toStdString();
}

}  // namespace

QString PinForm::WarningText() {
  return QStringLiteral(
      "Warning There is some Invalid Hex can not convert to ASCII, please check and try aagain");
}

PinForm::PinForm(const std::string& defaultPin, const QString& prompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("PinForm"));
  setWindowTitle(QStringLiteral("PIN CONTROL"));
  setWindowIcon(ui::WindowIcon());
  setFont(ui::ProgramFont(QStringLiteral("MS Sans Serif"), 8.25, true));
  setFixedSize(ui::Twips(6570), ui::Twips(2610));

  auto* frame = ui::MakePlaced<QFrame>(this, "Frame1", 0, 0, 6495, 2535);
  frame->setFrameShape(QFrame::Box);
  auto* promptLabel = ui::MakePlaced<QLabel>(frame, "Label1", 120, 360, 6855, 495);
  promptLabel->setText(prompt.isEmpty() ? QStringLiteral("Please enter the pincode") : prompt);
  promptLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  auto* example = ui::MakePlaced<QLabel>(frame, "Label5", 1560, 720, 3825, 195);
  example->setText(QStringLiteral("For example   8059"));
  example->setAlignment(Qt::AlignCenter);

  // ASCII is checked below, before the toggled connections exist, so construction runs neither
  // SwitchToAscii nor its conversion.
  OpASCII_ = ui::MakePlaced<QRadioButton>(frame, "OpASCII", 480, 1320, 1335, 255);
  OpASCII_->setText(QStringLiteral("ASCII"));
  OpHex_ = ui::MakePlaced<QRadioButton>(frame, "OpHex", 480, 1920, 1455, 255);
  OpHex_->setText(QStringLiteral("HEX CODE"));
  OpASCII_->setChecked(true);

  // One style object serves both boxes; as a child of the dialog, it is deleted with it.
  auto* asterisks = new AsteriskStyle;
  asterisks->setParent(this);
  PinAscii_ = ui::MakePlaced<QLineEdit>(frame, "PinAscii", 2040, 1320, 1455, 375);
  // Eight bytes are sixteen hex digits, so the two boxes' limits allow the same PIN length.
  PinAscii_->setMaxLength(8);
  // Only characters that are one byte can be a PIN's.
  PinAscii_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), PinAscii_));
  PinAscii_->setStyle(asterisks);
  PinHex_ = ui::MakePlaced<QLineEdit>(frame, "PinHex", 2040, 1800, 2055, 375);
  PinHex_->setMaxLength(16);
  PinHex_->setEnabled(false);
  PinHex_->setStyle(asterisks);
  PinAscii_->setAccessibleName(QStringLiteral("PIN in characters"));
  PinHex_->setAccessibleName(QStringLiteral("PIN in hex digits"));
  for (QLineEdit* box : {PinAscii_, PinHex_}) box->setAccessibleDescription(promptLabel->text());

  Check1_ = ui::MakePlaced<QCheckBox>(frame, "Check1", 4320, 1320, 2055, 255);
  Check1_->setText(QStringLiteral("Display PIN Code"));
  auto* ok = ui::MakePlaced<QPushButton>(frame, "Command1", 4560, 1800, 1455, 375);
  ok->setText(QStringLiteral("&OK"));
  ok->setAutoDefault(false);  // neither default nor cancel button: Enter and Esc do not close

  // Tabbing starts at the check box, which also receives the focus at the end of construction.
  setTabOrder(Check1_, PinHex_);
  setTabOrder(PinHex_, PinAscii_);
  setTabOrder(PinAscii_, OpHex_);
  setTabOrder(OpHex_, OpASCII_);
  setTabOrder(OpASCII_, ok);
  ui::SetUpKeyboard(this);

  // toggled fires for the button being unchecked as well, so only the newly checked one acts, and
  // each switch runs once.
  connect(OpASCII_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SwitchToAscii();
  });
  connect(OpHex_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SwitchToHex();
  });
  connect(Check1_, &QCheckBox::toggled, this, &PinForm::DisplayPinCode);
  connect(ok, &QPushButton::clicked, this, &PinForm::Confirm);

  // Both boxes start from the default, so either mode opens on the same PIN.
  PinAscii_->setText(Latin1(defaultPin));
  PinHex_->setText(QString::fromLatin1(TextToHex(defaultPin)));
  // A PIN is a secret: the dialog opens masked, and the user may show it.
  Check1_->setChecked(false);
  DisplayPinCode(false);
  Check1_->setFocus();
}

PinForm::~PinForm() {
  // Overwrite the boxes' texts before they go. Replacing a line edit's text gives it a new
  // buffer; the old ones are released, not cleared, so this narrows the PIN's traces in memory
  // without promising that none is left.
  PinAscii_->setText(QString(PinAscii_->maxLength(), QLatin1Char(' ')));
  PinHex_->setText(QString(PinHex_->maxLength(), QLatin1Char(' ')));
  // Ask's caller already holds its own copy of the value, taken before this destructor runs.
  if (confirmed_) WipeSecret(*confirmed_);
}

std::optional<std::string> PinForm::Ask(const std::string& defaultPin, const QString& prompt,
                                        QWidget* parent) {
  PinForm form(defaultPin, prompt, parent);
  form.exec();
  // The optional is copied into the return value before the form's destructor wipes confirmed_.
  return form.ConfirmedPin();
}

void PinForm::showEvent(QShowEvent* event) {
  ui::CentreOnScreen(this);  // at every opening
  QDialog::showEvent(event);
}

void PinForm::keyPressEvent(QKeyEvent* event) {
  // The dialog's own key handling runs only for keys that ui::IgnoreEscape does not take.
  if (!ui::IgnoreEscape(event)) QDialog::keyPressEvent(event);
}

void PinForm::DisplayPinCode(bool shown) {
  const QLineEdit::EchoMode mode = shown ? QLineEdit::Normal : QLineEdit::Password;
  PinAscii_->setEchoMode(mode);
  PinHex_->setEchoMode(mode);
}

void PinForm::Warn(const QString& text) {
  ui::ShowMessage(this, text.toStdString(), MessageIcon::None);
}

bool PinForm::ConvertHexToAscii() {
  // The character box receives even the bytes converted before a bad piece: for "3031ZZ" it gets
  // the bytes of "30" and "31", the warning is shown and false is returned.
  const HexBoxConversion conversion = ConvertHexBox(Bytes(PinHex_->text()));
  PinAscii_->setText(Latin1(conversion.converted));
  if (!conversion.complete) Warn(WarningText());
  return conversion.complete;
}

// The character box is emptied and rebuilt from the hex box; a bad hex value leaves only the
// partial bytes and a warning, while ASCII stays checked.
void PinForm::SwitchToAscii() {
  PinHex_->setEnabled(false);
  PinAscii_->setEnabled(true);
  PinAscii_->clear();
  ConvertHexToAscii();
}

// Any hex text typed earlier is replaced by the hex form of the character box.
void PinForm::SwitchToHex() {
  PinHex_->setEnabled(true);
  PinAscii_->setEnabled(false);
  PinHex_->clear();
  PinHex_->setText(QString::fromLatin1(TextToHex(Bytes(PinAscii_->text()))));
}

void PinForm::Confirm() {
  // A hex value that does not convert keeps the dialog open: nothing is handed back.
  if (OpHex_->isChecked() && !ConvertHexToAscii()) return;
  // In hex mode the conversion has just refilled the character box, so the value always comes from
  // that box.
  confirmed_ = Bytes(PinAscii_->text());
  accept();
}

}  // namespace telvar
