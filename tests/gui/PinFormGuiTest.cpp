/*
 * Tests the PIN entry dialog as a real widget. The fixture opens a fresh PinForm on a default PIN
 * and an optional prompt and looks up its controls by object name. The tests then drive those
 * controls with clicks, key events and text. Cases that need the dialog running call
 * testing::WhenModal first, so that their checks run inside exec() before it returns. The message
 * boxes the form shows are read back from the MessageRecorder, and PinCode stands for what a
 * caller keeps once the dialog is gone.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include "pin/PinForm.h"
#include "tests/support/GuiHelpers.h"
#include "ui/Layout.h"

namespace telvar {
namespace {

using testing::MessageRecorder;

class PinFormGui : public ::testing::Test {
 protected:
  // Each call builds a new form and drops the old one, so the control pointers are looked up
  // again; any name not found leaves that pointer null. defaultPin is stored first because PinCode
  // falls back to it.
  void Open(const std::string& pin, const QString& prompt = QString()) {
    defaultPin = pin;
    form = std::make_unique<PinForm>(defaultPin, prompt);
    ascii = form->findChild<QLineEdit*>("PinAscii");
    hex = form->findChild<QLineEdit*>("PinHex");
    asciiOption = form->findChild<QRadioButton*>("OpASCII");
    hexOption = form->findChild<QRadioButton*>("OpHex");
    display = form->findChild<QCheckBox*>("Check1");
    ok = form->findChild<QPushButton*>("Command1");
  }

  // What the caller ends with: the confirmed value, or its default when nothing was confirmed.
  std::string PinCode() const { return form->ConfirmedPin().value_or(defaultPin); }

  // Kept apart from the form so that PinCode can give the default when nothing was confirmed.
  std::string defaultPin;
  MessageRecorder boxes;
  std::unique_ptr<PinForm> form;
  QLineEdit* ascii = nullptr;
  QLineEdit* hex = nullptr;
  QRadioButton* asciiOption = nullptr;
  QRadioButton* hexOption = nullptr;
  QCheckBox* display = nullptr;
  QPushButton* ok = nullptr;
};

TEST_F(PinFormGui, OpensMaskedOnTheDefaultInAsciiMode) {
  Open("8059");
  EXPECT_EQ(form->windowTitle(), "PIN CONTROL");
  // The expected size is given in twips and converted by ui::Twips, the same way the form's layout
  // is measured.
  EXPECT_EQ(form->size(), QSize(ui::Twips(6570), ui::Twips(2610)));
  EXPECT_EQ(form->findChild<QLabel*>("Label1")->text(), "Please enter the pincode");
  EXPECT_EQ(form->findChild<QLabel*>("Label5")->text(), "For example   8059");
  EXPECT_EQ(ascii->text(), "8059");
  // The hex box holds two hex digits per character: '8' is 0x38, '0' 0x30, '5' 0x35 and '9' 0x39,
  // which gives "38303539".
  EXPECT_EQ(hex->text(), "38303539");
  EXPECT_TRUE(asciiOption->isChecked());
  EXPECT_TRUE(ascii->isEnabled());
  EXPECT_FALSE(hex->isEnabled());
  EXPECT_FALSE(display->isChecked());
  EXPECT_EQ(ascii->echoMode(), QLineEdit::Password);
  EXPECT_EQ(hex->echoMode(), QLineEdit::Password);
  EXPECT_EQ(ascii->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, ascii), '*');

  // The single check box unmasks both boxes at once, and a second click masks them again.
  display->click();
  EXPECT_EQ(ascii->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(hex->echoMode(), QLineEdit::Normal);
  display->click();
  EXPECT_EQ(ascii->echoMode(), QLineEdit::Password);
}

TEST_F(PinFormGui, ShowsTheCallersPromptAndFocusesDisplayPinCode) {
  Open("60418295", "Please enter the PUK Code");
  EXPECT_EQ(form->findChild<QLabel*>("Label1")->text(), "Please enter the PUK Code");
  testing::WhenModal([this](QWidget*) {
    // The dialog is modal before it is activated and its focus set: wait for the focus.
    testing::WaitUntil([this] { return QApplication::focusWidget() == display; });
    EXPECT_EQ(QApplication::focusWidget(), display);
    form->close();
  });
  EXPECT_EQ(form->exec(), QDialog::Rejected);
}

TEST_F(PinFormGui, SwitchingModesConvertsBetweenTheBoxes) {
  struct Case {
    std::string pin;
    QString typedHex;
    QString ascii;
    QString hexAgain;
  };
  // "6a" converts to 'j' (0x6A) and comes back as upper-case "6A". In "313" the odd last digit
  // counts as the high half of a byte, so "3" becomes 0x30, which is '0'. The round trip is
  // therefore "10" and then "3130". Empty input stays empty both ways.
  const std::vector<Case> cases = {
      {"AB", "", "AB", "4142"},
      {"", "6a", "j", "6A"},
      {"", "313", "10", "3130"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    Open(c.pin);
    hexOption->click();
    EXPECT_TRUE(hex->isEnabled());
    EXPECT_FALSE(ascii->isEnabled());
    // With no typed hex, the box keeps what the form filled in from the PIN, for example "4142"
    // for "AB".
    if (!c.typedHex.isEmpty()) hex->setText(c.typedHex);
    asciiOption->click();
    EXPECT_EQ(ascii->text(), c.ascii) << c.typedHex.toStdString();
    hexOption->click();
    EXPECT_EQ(hex->text(), c.hexAgain);
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(PinFormGui, NonHexCharactersBringTheWarning) {
  // A space counts as a non-hex character as well. In "4142G0" the valid pairs before the bad one
  // are still converted, which is why the ASCII box shows "AB".
  for (const QString& bad : {QStringLiteral("ZZ"), QStringLiteral("G0"), QStringLiteral(" 1"),
                             QStringLiteral("4142G0")}) {
    boxes.boxes.clear();
    Open("");
    hexOption->click();
    hex->setText(bad);
    asciiOption->click();
    ASSERT_EQ(boxes.boxes.size(), 1u) << bad.toStdString();
    // The text is compared both with the form's own constant and with the literal, so a change to
    // either one fails here.
    EXPECT_EQ(boxes.boxes[0].text, PinForm::WarningText());
    EXPECT_EQ(boxes.boxes[0].text,
              "Warning There is some Invalid Hex can not convert to ASCII, please check and try "
              "aagain");
    EXPECT_TRUE(asciiOption->isChecked());
    EXPECT_EQ(hex->text(), bad) << "the hex box keeps its text";
    EXPECT_EQ(ascii->text(), bad == "4142G0" ? "AB" : "");
  }
}

TEST_F(PinFormGui, OkHandsBackCharactersAndABadHexValueKeepsTheDialogOpen) {
  Open("8059");
  hexOption->click();
  hex->setText("4142G0");
  testing::WhenModal([this](QWidget*) {
    ok->click();
    // While the dialog stays open, nothing is confirmed yet and the caller would still get the
    // default.
    EXPECT_TRUE(form->isVisible()) << "a failed conversion keeps the dialog open";
    EXPECT_EQ(PinCode(), "8059");
    hex->setText("31323334");
    ok->click();
  });
  EXPECT_EQ(form->exec(), QDialog::Accepted);
  EXPECT_EQ(PinCode(), "1234") << "characters, never hex digits";
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(PinFormGui, ClosingWithTheTitleBarButtonLeavesThePinCode) {
  Open("2906");
  testing::WhenModal([this](QWidget*) {
    // Text typed before a title-bar close is discarded, and the caller keeps the default.
    ascii->setText("9999");
    form->close();
  });
  EXPECT_EQ(form->exec(), QDialog::Rejected);
  EXPECT_EQ(PinCode(), "2906");
}

TEST_F(PinFormGui, EnterAndEscapeDoNotCloseIt) {
  Open("8059");
  form->show();
  ascii->setFocus();
  QTest::keyClick(ascii, Qt::Key_Return);
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  // No accept or reject happened, so result() keeps 0, its value before any close.
  EXPECT_EQ(form->result(), 0);
}

TEST_F(PinFormGui, LimitsTypedCharacters) {
  Open("");
  form->show();
  QTest::keyClicks(ascii, "1234567890");
  // Ten digits are typed but the ASCII box keeps 8 characters. The hex box keeps 16 digits, two
  // for each of those 8 characters.
  EXPECT_EQ(ascii->text(), "12345678");
  hexOption->click();
  hex->clear();
  QTest::keyClicks(hex, "31323334353637383930");
  EXPECT_EQ(hex->text(), "3132333435363738");
  asciiOption->click();
  ascii->clear();
  for (const QString& typed :
       {QStringLiteral("a"), QString::fromUtf8("\xE2\x82\xAC"), QStringLiteral("b")}) {
    // The event carries only its text, with no real key code, so the box's filter has to judge the
    // character by itself.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
    QApplication::sendEvent(ascii, &key);
  }
  EXPECT_EQ(ascii->text(), "ab") << "the euro sign has no byte";
}

// Centred on the screen by its outer size, title bar and border included, at every opening. A
// window manager frames a window only once it is on screen, after the dialog has placed itself.
// Offscreen every window's frame is known at once, so only a real manager shows the difference:
// tests/gui/window_manager_test.sh runs this test again under one.
TEST_F(PinFormGui, OpensCentredOnTheScreenByItsFrame) {
  QWidget owner;  // the card panel asking for a PIN
  owner.resize(400, 300);
  testing::ShowFramed(owner);
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    const testing::ModalPlacement placed =
        testing::PlacementOfModal(owner, [&] { PinForm::Ask("8059", QString(), &owner); });
    ASSERT_FALSE(placed.frame.isNull());
    // Equal framing matters because the centring is computed with the frame the owner wears.
    ASSERT_EQ(placed.framed, testing::Framed(owner)) << "framed as its owner is";
    // Within 2 pixels: the dialog is centred with the frame its owner wears, and a manager may
    // give a dialog a title bar a few pixels thinner (openbox: 4).
    EXPECT_NEAR(placed.frame.center().x(), placed.screen.center().x(), 2);
    EXPECT_NEAR(placed.frame.center().y(), placed.screen.center().y(), 2);
  }
}

TEST_F(PinFormGui, EveryOpeningStartsAfresh) {
  Open("8059");
  hexOption->click();
  display->click();
  // Reopening gives a new form: the hex mode and unmasked display chosen before are not carried
  // over.
  Open("2906");
  EXPECT_TRUE(asciiOption->isChecked());
  EXPECT_FALSE(display->isChecked());
  EXPECT_EQ(ascii->text(), "2906");
  EXPECT_EQ(form->findChild<QLabel*>("Label1")->text(), "Please enter the pincode");
}

}  // namespace
}  // namespace telvar
