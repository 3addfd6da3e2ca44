// The card panel's real window against the virtual TELVAR card in a private pcscd.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "panel/ByteText.h"
#include "panel/ByteTextEdit.h"
#include "panel/TELVAR.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using testing::PrivatePcscd;

class CardPanelIntegration : public ::testing::Test {
 protected:
  CardPanelIntegration() : window(pcsc, card, exchange) {
    window.SetEndProgram([] {});
  }

  void Connect(int reader) {
    testing::RecordingReaderView view;
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u);
  }

  // Clicks a button and returns the message boxes it showed.
  QStringList Click(const char* name) {
    boxes.boxes.clear();
    window.findChild<QPushButton*>(name)->click();
    return boxes.Texts();
  }

  void SelectFile(int index) {
    window.findChildren<QRadioButton*>("Option1")[index]->click();
    Click("Cmd_SelectFile");
  }

  void SetSliders(int offset, int length) {
    window.findChild<QScrollBar*>("HScroll1")->setValue(offset);
    window.findChild<QScrollBar*>("HScroll2")->setValue(length);
  }

  // Ends the session with a card reset (granted access is lost) and connects again.
  void ResetAndConnect(int reader) {
    pcsc.Disconnect(card.hCard, pcsc::kResetCard);
    card.hCard = 0;
    Connect(reader);
  }

  ByteTextEdit* Text2() { return window.findChild<ByteTextEdit*>("Text2"); }

  PrivatePcscd daemon;
  SystemPcsc pcsc;
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  TELVAR window;
};

TEST_F(CardPanelIntegration, SelectsEachFileAndAnUnknownOne) {
  Connect(0);
  for (int index = 0; index < 5; ++index) {
    window.findChildren<QRadioButton*>("Option1")[index]->click();
    EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"})) << index;
  }
  // An identifier the options cannot name, as the card sees it.
  exchange.FileId = std::string("\x9F\x07", 2);
  for (auto* option : window.findChildren<QRadioButton*>("Option1"))
    option->setAutoExclusive(false);
  for (auto* option : window.findChildren<QRadioButton*>("Option1")) option->setChecked(false);
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"File ID Not Found", "Response 94 4"}));
}

TEST_F(CardPanelIntegration, ReadsAndWritesAtTheSliderLimits) {
  Connect(1);
  SelectFile(4);  // 9F 04: 2250 bytes, free to read and write
  SetSliders(2000, 250);
  Text2()->setPlainText(QString(250, QLatin1Char('Z')));
  EXPECT_EQ(Click("Cmd_WriteBin"), QStringList({"Response 90 0"}));
  Click("Command1");
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Text2()->toPlainText(), QString(250, QLatin1Char('Z')) + QString(5, QLatin1Char(' ')));

  SetSliders(1, 1);
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Text2()->toPlainText().left(1), QString(QChar(0xFF)));

  SelectFile(3);  // 9F 03: 64 bytes; reading past its end
  SetSliders(60, 10);
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 67 0"}));
}

TEST_F(CardPanelIntegration, AllByteValuesSurviveAWriteAndReadBackThroughTheDataField) {
  Connect(0);
  SelectFile(4);
  for (int start : {0, 128}) {
    std::string bytes;
    for (int b = start; b < start + 128; ++b) bytes += static_cast<char>(b);
    SetSliders(100 + start, 128);
    Text2()->setPlainText(BytesToScreen(bytes));
    ASSERT_EQ(Click("Cmd_WriteBin"), QStringList({"Response 90 0"}));
    Click("Command1");
    ASSERT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
    const auto read = ScreenToBytes(Text2()->text());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->substr(0, 128), bytes);
  }
}

TEST_F(CardPanelIntegration, AdministersThePins) {
  Connect(0);
  // Wrong PINs until the card blocks CHV 1.
  testing::AnswerPinDialogs({QString("1111"), QString("1111"), QString("1111"), QString("8059")});
  EXPECT_EQ(Click("Cmd_VerifyPin"), QStringList({"Response ERROR - 98 4 Refer to User guide"}));
  EXPECT_EQ(Click("Cmd_VerifyPin"), QStringList({"Response ERROR - 98 4 Refer to User guide"}));
  EXPECT_EQ(Click("Cmd_VerifyPin"), QStringList({"Response ERROR - 98 40 Refer to User guide"}));
  EXPECT_EQ(Click("Cmd_VerifyPin"), QStringList({"Response ERROR - 98 40 Refer to User guide"}));

  // Unblock with the PUK (new PIN first, PUK second), then the new PIN works.
  testing::AnswerPinDialogs({QString("4321"), QString("60418295"), QString("4321")});
  EXPECT_EQ(Click("CMD_UnblockCHV"),
            QStringList({"At the next screen enter the New Pincode",
                         "At the next screen enter the Current PUK 1", "Response OK - 90 0",
                         "PIN code has been changed."}));
  EXPECT_EQ(Click("Cmd_VerifyPin"), QStringList({"Response OK - 90 0"}));

  // Change it back with the defaults offered.
  testing::AnswerPinDialogs({QString("4321"), QString("8059")});
  EXPECT_EQ(Click("Cmd_ChangeCHV").mid(2), QStringList({"Response OK - 90 0", "Pincode changed."}));

  // Disable: file 9F 01 becomes readable without a PIN; enable again.
  testing::AnswerPinDialogs({QString("8059")});
  EXPECT_EQ(Click("Cmd_DisableCHV"), QStringList({"Response OK - 90 0"}));
  ResetAndConnect(0);  // no PIN presented since the reset
  SelectFile(1);
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  testing::AnswerPinDialogs({QString("8059")});
  EXPECT_EQ(Click("Cmd_EnableCHV"), QStringList({"Response OK - 90 0"}));
  ResetAndConnect(0);
  SelectFile(1);
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 98 4"}));

  // A closed dialog sends nothing: CHV 2 keeps its tries.
  testing::AnswerPinDialogs({std::nullopt});
  EXPECT_EQ(Click("Cmd_VerifyCHV2"), QStringList());
}

TEST_F(CardPanelIntegration, ACardRemovedBeforeACommandIsReportedAsAFailure) {
  Connect(1);
  SelectFile(0);
  ASSERT_TRUE(daemon.Fault(1, "remove"));
  ASSERT_TRUE(daemon.WaitForCard(1, /*present=*/false));
  Text2()->setPlainText("kept");
  const QStringList shown = Click("Cmd_ReadBin");
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("Card command failed: ")) << shown[0].toStdString();
  EXPECT_EQ(Text2()->toPlainText(), "kept");
  testing::AnswerPinDialogs({QString("1"), QString("2")});
  const QStringList change = Click("Cmd_ChangeCHV2");
  EXPECT_TRUE(change.value(2).startsWith("Card command failed: "));
  EXPECT_EQ(change.value(3), "Pincode has not been changed.");
}

}  // namespace
}  // namespace telvar
