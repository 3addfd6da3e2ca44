/*
 * Tests the PC/SC reader window and its "Please Wait" connect-options strip against FakePcsc.
 * Replies are queued under a function name and taken in order by the window's calls. pcsc.Count
 * and pcsc.Last then show what the window sent. The fixture's Load queues the reader list before
 * it builds PCSCFrm and calls Load, which fills the combo and writes the chosen reader into the
 * Module1 record. Modal dialogs, such as the strip that Card Connect opens, are answered through
 * WhenModal.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <iterator>

#include "card/PcscConstants.h"
#include "readers/CardConnectForm.h"
#include "readers/PCSCFrm.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"
#include "ui/Layout.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;
using testing::WaitUntil;

// The list uses the PC/SC multi-string form: each name ends with a NUL, and one more NUL ends the
// whole list.
FakeReply ReaderList(const std::string& list) {
  FakeReply reply;
  reply.text = list;
  return reply;
}

// Only a key press is sent, straight to the widget and not through focus, so the dialog itself
// decides what the key does.
void Press(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class ReaderWindowGui : public ::testing::Test {
 protected:
  void Load(const std::string& list) {
    // The reply has to be queued before construction, because Load takes it.
    pcsc.Queue("ListReaders", ReaderList(list));
    window = std::make_unique<PCSCFrm>(pcsc, card);
    window->Load();
    combo = window->findChild<QComboBox*>("ReaderListCombo");
    connectButton = window->findChild<QPushButton*>("CardConnect");
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(connectButton, nullptr);
  }

  QPushButton* Button(const char* name) { return window->findChild<QPushButton*>(name); }

  // pcsc and card are declared before window, so they are destroyed after it. The window's
  // destructor still disconnects through pcsc and clears card.
  FakePcsc pcsc;
  Module1 card;
  MessageRecorder boxes;
  std::unique_ptr<PCSCFrm> window;
  QComboBox* combo = nullptr;
  QPushButton* connectButton = nullptr;
};

TEST_F(ReaderWindowGui, HasItsCaptionSizeAndControls) {
  Load("");
  EXPECT_EQ(window->windowTitle(), "Please select PCSC Reader Unit");
  EXPECT_EQ(window->size(), QSize(ui::Twips(7470), ui::Twips(6480)));
  const std::vector<std::pair<const char*, const char*>> buttons = {
      {"CardConnect", "Card &Connect"},      {"CardDisconnect", "Card &Disconnect"},
      {"BtnGetVersion", "Get&Version"},      {"BtnGetAttrib", "Get&Attributes"},
      {"BtnClearContents", "C&learContent"}, {"Command1", "&Close"}};
  for (const auto& [name, caption] : buttons) {
    ASSERT_NE(Button(name), nullptr) << name;
    EXPECT_EQ(Button(name)->text(), caption);
  }
  EXPECT_TRUE(window->findChild<QTextEdit*>("Message")->isReadOnly());
}

TEST_F(ReaderWindowGui, EnterClicksTheFocusedButtonAndNoButtonIsTheDefault) {
  // The explicit length keeps the embedded NULs, which a plain literal would cut off: 8 characters
  // plus 2 NULs.
  Load(std::string("Reader A\0\0", 10));
  window->show();
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
  }
  // Enter in the reader box clicks nothing: there is no default button.
  int clicks = 0;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
  }
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_EQ(clicks, 0);

  window->findChild<QTextEdit*>("Message")->setPlainText("report");
  // Two clicks of Clear Content empty the area. Two clicks of Get Version give exactly two Control
  // calls on the fake.
  EXPECT_EQ(testing::ClicksFromEnter(Button("BtnClearContents")), 2);
  EXPECT_EQ(window->findChild<QTextEdit*>("Message")->toPlainText(), "");
  EXPECT_EQ(testing::ClicksFromEnter(Button("BtnGetVersion")), 2);
  EXPECT_EQ(pcsc.Count("Control"), 2);
  // Close accepts the dialog, so the first Enter already hides it.
  EXPECT_EQ(testing::ClicksFromEnter(Button("Command1")), 1) << "the first Enter closes it";
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(ReaderWindowGui, EnterOnADisabledButtonDoesNothing) {
  Load("");
  window->show();
  // With an empty list, Card Connect starts out disabled.
  ASSERT_FALSE(connectButton->isEnabled());
  EXPECT_EQ(testing::ClicksFromEnter(connectButton), 0);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(ReaderWindowGui, LoadsReaderListsOfEveryLength) {
  struct Case {
    std::string list;
    QStringList names;
  };
  const std::string longName(300, 'R');
  // Both an empty reply and a lone NUL give no readers. The 300-byte names check that long names
  // are neither cut nor merged.
  const std::vector<Case> cases = {
      {"", {}},
      {std::string("\0", 1), {}},
      {std::string("Reader A\0\0", 10), {"Reader A"}},
      {std::string("Reader A\0Reader B\0\0", 19), {"Reader A", "Reader B"}},
      {std::string("One\0Two\0Three\0\0", 15), {"One", "Two", "Three"}},
      {longName + '\0' + longName + "2" + '\0' + '\0',
       {QString::fromStdString(longName), QString::fromStdString(longName + "2")}},
  };
  for (const Case& c : cases) {
    // The record is reset for each case, so a reader name from an earlier case cannot hide a
    // missing write.
    card = Module1{};
    Load(c.list);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, c.names);
    EXPECT_EQ(connectButton->isEnabled(), !c.names.isEmpty());
    // value(0) gives an empty string when nothing is listed, which matches the cleared reader
    // name.
    EXPECT_EQ(QString::fromStdString(card.ReaderName), c.names.value(0));
    EXPECT_EQ(combo->currentText(), c.names.value(0)) << "the design text never survives";
    // The recorded length counts every byte of the reply, NULs included: 10 for "Reader A\0\0".
    EXPECT_EQ(card.ReaderListLength, c.list.size());
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ReaderWindowGui, AFailedContextShowsTwoBoxesAndStillLists) {
  FakeReply failure;
  // The context fails, yet the listing is still attempted; each failure gets its own box, and the
  // second box shows the return code in hex.
  failure.result = pcsc::kNoService;
  pcsc.Queue("EstablishContext", failure);
  failure.result = pcsc::kNoReadersAvailable;
  pcsc.Queue("ListReaders", failure);
  window = std::make_unique<PCSCFrm>(pcsc, card);
  window->Load();
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Cannot establish connection", "ReturnCode(ESTACON):  8010001D"}));
  EXPECT_EQ(boxes.boxes[0].title, "TELVAR-SDK");
  EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::None);
  EXPECT_EQ(pcsc.Count("ListReaders"), 1);
  // After both calls, the record holds the listing call's result and not the earlier context
  // failure.
  EXPECT_EQ(card.LastResult, 0x8010002Eu) << "the listing call overwrites the failure";
  EXPECT_FALSE(window->findChild<QPushButton*>("CardConnect")->isEnabled());
  EXPECT_EQ(card.ReaderName, "");
}

TEST_F(ReaderWindowGui, ConnectAndDisconnectWriteTheMessageArea) {
  Load(std::string("TELVAR Virtual Reader T1 01 00\0\0", 32));
  FakeReply connect;
  // The Connect reply chooses T=1, and the Status reply supplies the state and the three ATR bytes
  // shown in the report.
  connect.value = pcsc::kProtocolT1;
  pcsc.Queue("Connect", connect);
  FakeReply status;
  status.value = pcsc::kStateSpecific;
  status.bytes = {0x3B, 0x02, 0x14};
  pcsc.Queue("Status", status);

  // click() returns only after the strip has closed itself, so the report is complete when it is
  // checked.
  connectButton->click();  // the "Please Wait" strip confirms itself after 1000 ms
  const std::string report =
      "A card is inserted and a protocol has been selected.\r\nATR: 3B 02 14 Active Protocol  : "
      "T=1 ";
  // The kept text uses CRLF line ends, while the text area shows single line feeds.
  EXPECT_EQ(window->messageText(), report);
  EXPECT_EQ(window->findChild<QTextEdit*>("Message")->toPlainText(),
            "A card is inserted and a protocol has been selected.\nATR: 3B 02 14 Active Protocol  "
            ": T=1 ");
  // The name reaches Connect without its list NULs.
  EXPECT_EQ(pcsc.Last("Connect").text, "TELVAR Virtual Reader T1 01 00");

  Button("CardDisconnect")->click();
  EXPECT_EQ(window->messageText(), "");
  EXPECT_EQ(window->findChild<QTextEdit*>("Message")->toPlainText(), "");
  // A normal disconnect leaves the card in place. The second click finds no connection and sends
  // nothing, which is why the count stays at 1.
  EXPECT_EQ(pcsc.Last("Disconnect").a, pcsc::kLeaveCard);
  Button("CardDisconnect")->click();
  Button("BtnClearContents")->click();
  EXPECT_EQ(window->messageText(), "");
  EXPECT_EQ(pcsc.Count("Disconnect"), 1);
}

// Reader names are bytes: pcscd cuts a long name inside a character, a driver may use Latin-1,
// a device's own string may hold a line feed. Each shows with every byte visible, and a reader
// picked from the list is connected by the very bytes listed; a typed name is UTF-8.
TEST_F(ReaderWindowGui, ListedReadersAreConnectedByTheirOwnBytesWhateverTheyHold) {
  const struct {
    std::string listed;
    QString shown;
  } readers[] = {
      {"Leseger\xE4t T0 00 00", QStringLiteral("Leseger\\xE4t T0 00 00")},
      {"Reader \xE2\x82\xAC\xE2\x82 00 00", QString::fromUtf8("Reader \u20AC\\xE2\\x82 00 00")},
      {"Line\nfeed 00 00", QStringLiteral("Line\\x0Afeed 00 00")},
      {"Lesegerät 00 00", QStringLiteral("Lesegerät 00 00")},
      // A right-to-left override would reverse the rest of the name.
      {"Reader \xE2\x80\xAE 00 00", QStringLiteral("Reader \\u202E 00 00")},
  };
  constexpr int kCount = static_cast<int>(std::size(readers));
  std::string list;
  // Each name gets its NUL here; Load adds the final NUL that ends the list.
  for (const auto& reader : readers) list += reader.listed + '\0';
  Load(list + '\0');
  ASSERT_EQ(combo->count(), kCount);
  EXPECT_EQ(card.ReaderName, readers[0].listed) << "the first is selected on load";
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(combo->itemText(i), readers[i].shown);
    combo->setCurrentIndex(i);
    // Enter confirms the strip at once, so the loop does not wait a second for each reader.
    testing::WhenModal([](QWidget* form) { Press(form, Qt::Key_Return); });
    connectButton->click();
    EXPECT_EQ(pcsc.Last("Connect").text, readers[i].listed) << i;
  }

  // Typed: what is shown names the listed reader; anything else is the typed text in UTF-8.
  const struct {
    QString typed;
    std::string connected;
  } typed[] = {
      {QStringLiteral("Leseger\\xE4t T0 00 00"), readers[0].listed},
      {QStringLiteral("Lesegerät T0 00 00"), "Leseger\xC3\xA4t T0 00 00"},
  };
  for (const auto& t : typed) {
    // Index 3 is selected first, so the connection comes from the typed text alone. Typing the
    // escaped form of reader 0 maps back to its raw bytes. A plain "ä" is sent as UTF-8, C3 A4.
    combo->setCurrentIndex(3);
    combo->setEditText(t.typed);
    testing::WhenModal([](QWidget* form) { Press(form, Qt::Key_Return); });
    connectButton->click();
    EXPECT_EQ(pcsc.Last("Connect").text, t.connected) << t.typed.toStdString();
  }
}

TEST_F(ReaderWindowGui, ClearContentEmptiesTheMessageArea) {
  Load(std::string("R\0\0", 3));
  // A default reply is enough here to produce a report in the message area.
  pcsc.Queue("Connect", FakeReply{});
  connectButton->click();
  ASSERT_FALSE(window->messageText().empty());
  Button("BtnClearContents")->click();
  EXPECT_EQ(window->messageText(), "");
  EXPECT_EQ(window->findChild<QTextEdit*>("Message")->toPlainText(), "");
}

TEST_F(ReaderWindowGui, AnEmptiedReaderBoxAsksForAReader) {
  Load(std::string("R\0\0", 3));
  // An empty reader box triggers a prompt, and the reader name recorded earlier is cleared.
  combo->setEditText("");
  connectButton->click();
  EXPECT_EQ(boxes.Texts(), QStringList({"Please select a reader"}));
  EXPECT_EQ(card.ReaderName, "");
}

TEST_F(ReaderWindowGui, CloseKeepsTheConnectionAndDestructionTearsItDown) {
  Load(std::string("R\0\0", 3));
  connectButton->click();
  const PcscHandle hCard = card.hCard, hContext = card.hContext;
  ASSERT_NE(hCard, 0u);
  // Close ends exec() but leaves both handles open.
  testing::WhenModal([](QWidget* modal) { modal->findChild<QPushButton*>("Command1")->click(); });
  window->exec();
  EXPECT_EQ(card.hCard, hCard);
  EXPECT_EQ(card.hContext, hContext);
  EXPECT_EQ(pcsc.Count("Disconnect"), 0);

  // Destroying the window resets the card, releases the context as its last call, and zeroes both
  // handles.
  window.reset();
  EXPECT_EQ(pcsc.CallNames().back(), "ReleaseContext");
  EXPECT_EQ(pcsc.Last("Disconnect").handle, hCard);
  EXPECT_EQ(pcsc.Last("Disconnect").a, pcsc::kResetCard);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, hContext);
  EXPECT_EQ(card.hCard, 0u);
  EXPECT_EQ(card.hContext, 0u);
}

TEST_F(ReaderWindowGui, EscapeDoesNotCloseTheWindow) {
  Load(std::string("R\0\0", 3));
  window->show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &escape);
  EXPECT_TRUE(window->isVisible());
}

// The connect options dialog.

TEST(CardConnectFormGui, IsAPleaseWaitStripWithItsOptionsBelowTheVisibleHeight) {
  CardConnectForm form;
  EXPECT_EQ(form.size(), QSize(ui::Twips(5070), ui::Twips(390)));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.windowTitle(), "Please Wait");
  // The option groups start at or below the strip's height, so they exist but are never visible.
  EXPECT_GE(form.findChild<QWidget*>("ModeOfConnection")->y(), form.height());
  EXPECT_TRUE(form.findChild<QRadioButton*>("ModeShared")->isChecked());
  EXPECT_TRUE(form.findChild<QRadioButton*>("ProtocolT0T1")->isChecked());
  EXPECT_EQ(form.findChild<QRadioButton*>("ProtocolT0T1")->text(), "Protocol T = 0 && T = 1");
  EXPECT_EQ(form.findChild<QRadioButton*>("ModeExclusive")->text(), "&Exlusive");
}

TEST(CardConnectFormGui, ConfirmsItselfAfterASecond) {
  CardConnectForm form;
  // With no key pressed, the timer accepts the dialog with the defaults checked at construction: 2
  // for Shared and 3 for T=0 and T=1.
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.fileflag);
  EXPECT_EQ(form.Result().shareMode, 2);
  EXPECT_EQ(form.Result().protocols, 3);
}

TEST(CardConnectFormGui, EnterConfirmsAtOnceAndEscapeCancels) {
  struct Case {
    int key;
    bool confirmed;
    ConnectOptions result;
  };
  for (const Case& c :
       {Case{Qt::Key_Return, true, {2, 3}}, Case{Qt::Key_Escape, false, {-1, -1}}}) {
    CardConnectForm form;
    auto* timer = form.findChild<QTimer*>("Timer1");
    bool timerStillCounting = false;
    // The timer's state is read at the moment the dialog finishes. A timer still active then
    // proves that the key, and not the timer, closed the dialog.
    QObject::connect(&form, &QDialog::finished, [&] { timerStillCounting = timer->isActive(); });
    testing::WhenModal([&](QWidget* modal) { Press(modal, c.key); });
    form.exec();
    EXPECT_TRUE(timerStillCounting) << "closed by the key, before the timer";
    EXPECT_FALSE(timer->isActive()) << "the timer stops with the dialog";
    EXPECT_EQ(form.fileflag, c.confirmed);
    EXPECT_EQ(form.Result().shareMode, c.result.shareMode);
    EXPECT_EQ(form.Result().protocols, c.result.protocols);
  }
}

TEST(CardConnectFormGui, HandsBackTheChosenOptions) {
  CardConnectForm form;
  form.findChild<QRadioButton*>("ModeExclusive")->click();
  form.findChild<QRadioButton*>("ProtocolT1")->click();
  testing::WhenModal([](QWidget* modal) { Press(modal, Qt::Key_Return); });
  form.exec();
  // Exclusive and T=1 are handed back as 1 and 2.
  EXPECT_EQ(form.Result().shareMode, 1);
  EXPECT_EQ(form.Result().protocols, 2);
}

}  // namespace
}  // namespace telvar
