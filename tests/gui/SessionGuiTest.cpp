#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "card/PcscConstants.h"
#include "data/CardDataWindow.h"
#include "panel/TELVAR.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/ScriptedWaits.h"
#include "ui/Layout.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;
using testing::ScriptedWaits;

FakeReply Handle(PcscHandle handle) {
  FakeReply reply;
  reply.handle = handle;
  reply.value = pcsc::kProtocolT1;
  return reply;
}

constexpr std::uint32_t kChanged = pcsc::kEventChanged;
constexpr std::uint32_t kEmpty = pcsc::kEventEmpty;
constexpr std::uint32_t kPresent = pcsc::kEventPresent;

using testing::ConfirmConnectOptions;

class SessionGui : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReply list;
    list.text = std::string("Reader A\0Reader B\0\0", 19);
    pcsc.SetDefault("ListReaders", list);
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
    window->SetEndProgram([this] { ++endings; });
    window->EnableMonitor(waits);
    // Start-up: the reader window lists on 0x100, Card Connect opens 0x200 and card 0x300.
    pcsc.Queue("EstablishContext", Handle(0x100));
    pcsc.Queue("EstablishContext", Handle(0x200));
    pcsc.Queue("Connect", Handle(0x300));
    testing::WhenModal([](QWidget* readers) {
      ConfirmConnectOptions();
      readers->findChild<QPushButton*>("CardConnect")->click();
      readers->findChild<QPushButton*>("Command1")->click();
    });
    window->Load();
    window->show();
  }

  // Opens File > Select Reader... and runs `inWindow` in the reader window, then closes it.
  void SelectReader(std::function<void(QWidget*)> inWindow) {
    QAction* action = window->findChild<QAction*>("mSelectReader");
    ASSERT_NE(action, nullptr);
    bool opened = false;
    testing::WhenModal([&](QWidget* readers) {
      opened = true;
      inWindow(readers);
      readers->findChild<QPushButton*>("Command1")->click();
    });
    action->trigger();
    EXPECT_TRUE(opened);
  }

  QString State() const { return window->findChild<QLabel*>("StatusState")->text(); }
  QString Notice() const { return window->findChild<QLabel*>("StatusNotice")->text(); }

  std::shared_ptr<ScriptedWaits> waits = std::make_shared<ScriptedWaits>();
  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  MessageRecorder boxes;
  std::unique_ptr<TELVAR> window;
  int endings = 0;
};

TEST_F(SessionGui, SelectReaderSitsAboveExitWithCtrlR) {
  ASSERT_EQ(card.hCard, 0x300u);
  const QList<QAction*> items = window->findChild<QMenu*>("mFile")->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "Select Reader...");
  EXPECT_EQ(items[0]->shortcut(), QKeySequence("Ctrl+R"));
  EXPECT_EQ(items[1]->objectName(), "mExit");
}

TEST_F(SessionGui, TheReaderWindowOpensOverThePanelListingAfreshAndCloseReturns) {
  const int listingsBefore = pcsc.Count("ListReaders");
  pcsc.Queue("EstablishContext", Handle(0x400));
  QString title;
  bool overThePanel = false;
  int listed = 0;
  SelectReader([&](QWidget* readers) {
    title = readers->windowTitle();
    overThePanel = readers->parentWidget() == window.get() && window->isVisible();
    listed = readers->findChild<QComboBox*>("ReaderListCombo")->count();
  });
  EXPECT_EQ(title, "Please select PCSC Reader Unit");
  EXPECT_TRUE(overThePanel);
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(pcsc.Count("ListReaders"), listingsBefore + 1);
  EXPECT_EQ(pcsc.Last("ListReaders").handle, 0x400u);

  // Back on the panel, still connected as before; only the window's context went.
  EXPECT_EQ(endings, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(card.hContext, 0x200u);
  EXPECT_EQ(card.hCard, 0x300u);
  EXPECT_EQ(pcsc.Count("Disconnect"), 0);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, 0x400u);
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 2);  // the start-up list context, then the window's
}

TEST_F(SessionGui, CardConnectThereReplacesTheConnection) {
  pcsc.Queue("EstablishContext", Handle(0x400));
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  SelectReader([](QWidget* readers) {
    readers->findChild<QComboBox*>("ReaderListCombo")->setCurrentIndex(1);
    ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  EXPECT_EQ(endings, 0);
  EXPECT_EQ(card.hContext, 0x500u);
  EXPECT_EQ(card.hCard, 0x600u);
  EXPECT_EQ(card.ReaderName, "Reader B");
  EXPECT_EQ(pcsc.Last("Connect").text, "Reader B");
  EXPECT_EQ(pcsc.Last("Disconnect").handle, 0x300u);
  std::vector<PcscHandle> released;
  for (const auto& call : pcsc.calls) {
    if (call.function == "ReleaseContext") released.push_back(call.handle);
  }
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<PcscHandle>{0x100, 0x200, 0x400}));
}

TEST_F(SessionGui, TheStatusBarSitsBelowTheUnchangedClientArea) {
  const QStatusBar* bar = window->statusBar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(window->centralWidget()->size(), QSize(ui::Twips(12615), ui::Twips(7560)));
  EXPECT_GE(bar->geometry().top(), window->centralWidget()->geometry().bottom());
  EXPECT_EQ(window->height(),
            ui::Twips(7560) + window->menuBar()->sizeHint().height() + bar->height());
}

TEST_F(SessionGui, TheStatusBarFollowsTheCardAndTheCardBackIsReconnected) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  waits->Push(0, kPresent | kChanged | (1u << 16), {0x3B, 0x02, 0x14, 0x50});
  ASSERT_TRUE(testing::WaitUntil([&] { return State().contains("card in"); }))
      << State().toStdString();
  EXPECT_EQ(State(), "Reader A: card in, T=1, ATR 3B 02 14 50");

  waits->Push(0, kEmpty | kChanged | (2u << 16));
  ASSERT_TRUE(testing::WaitUntil([&] { return State().contains("No card"); }));
  EXPECT_EQ(State(), "Reader A: No card");
  EXPECT_EQ(Notice(), "Card removed");
  EXPECT_EQ(pcsc.Count("Reconnect"), 0);

  FakeReply reconnected;
  reconnected.value = pcsc::kProtocolT0;
  pcsc.Queue("Reconnect", reconnected);
  waits->Push(0, kPresent | kChanged | (3u << 16), {0x3B, 0x02, 0x14, 0x50});
  ASSERT_TRUE(testing::WaitUntil([&] { return Notice() == "Card reset: verify the PINs again"; }))
      << Notice().toStdString();
  EXPECT_EQ(State(), "Reader A: card in, T=0, ATR 3B 02 14 50");
  EXPECT_EQ(pcsc.Last("Reconnect").handle, 0x300u);
  EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT0);

  waits->Push(pcsc::kNoService);
  ASSERT_TRUE(testing::WaitUntil([&] { return State() == "PC/SC service not available"; }));
}

TEST_F(SessionGui, ExitTellsTheWatcherToStopAndEndsWithoutWaitingForIt) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  EXPECT_TRUE(testing::WaitUntil([&] { return waits->Established() - waits->Released() == 1; }))
      << "the start-up list watcher has gone";
  window->findChild<QAction*>("mExit")->trigger();
  EXPECT_EQ(endings, 1);
  // It ends on its own, its context released.
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Established() == waits->Released(); }));
  window->close();
  EXPECT_EQ(endings, 2);
}

// A service that does not answer: the cancel itself never returns. Exit neither waits for it
// nor starts cancel after cancel, and nothing the watcher sees later is shown.
TEST_F(SessionGui, ExitEndsAtOnceWhileTheServiceDoesNotAnswer) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  const int cancelsBefore = waits->Cancels();  // the start-up list watcher's
  waits->Freeze("Cancel");
  window->findChild<QAction*>("mExit")->trigger();
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(waits->CancelsReturned(), cancelsBefore)
      << "the program ended before the cancel returned";
  ASSERT_TRUE(waits->AwaitEntered("Cancel"));
  EXPECT_EQ(waits->Cancels(), cancelsBefore + 1) << "one cancel under way, no more";
  const QString before = State();
  waits->Thaw();
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Established() == waits->Released(); }));
  EXPECT_EQ(waits->Cancels(), cancelsBefore + 1);
  EXPECT_EQ(State(), before);
}

TEST_F(SessionGui, TheCloseBoxStopsTheWatcherToo) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  window->close();
  EXPECT_EQ(endings, 1);
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Established() == waits->Released(); }));
}

TEST_F(SessionGui, AfterSelectReaderTheWatcherFollowsTheNewReader) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  pcsc.Queue("EstablishContext", Handle(0x400));
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  SelectReader([](QWidget* readers) {
    readers->findChild<QComboBox*>("ReaderListCombo")->setCurrentIndex(1);
    ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader B"; }));
  waits->Push(0, kEmpty | kChanged | (4u << 16));
  ASSERT_TRUE(testing::WaitUntil([&] { return State() == "Reader B: No card"; }));
  EXPECT_TRUE(testing::WaitUntil([&] { return waits->Established() - waits->Released() == 1; }))
      << "the card watcher's alone";
}

// Connected to Reader B, the reader window opens on Reader B: what it reports (Get
// Attributes) is the connected card's under its own reader's name.
TEST_F(SessionGui, TheReaderWindowOpensOnTheReaderInUse) {
  pcsc.Queue("EstablishContext", Handle(0x400));
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  SelectReader([](QWidget* readers) {
    readers->findChild<QComboBox*>("ReaderListCombo")->setCurrentIndex(1);
    ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  ASSERT_EQ(card.ReaderName, "Reader B");
  QString shown;
  std::string recorded;
  SelectReader([&](QWidget* readers) {
    shown = readers->findChild<QComboBox*>("ReaderListCombo")->currentText();
    recorded = card.ReaderName;
  });
  EXPECT_EQ(shown, "Reader B");
  EXPECT_EQ(recorded, "Reader B");
  EXPECT_EQ(card.ReaderName, "Reader B");
}

// A file selected on one card is not selected again on the card a new Card Connect reaches
// (where nothing is selected, and the select would be answered 94 00).
TEST_F(SessionGui, ANewConnectionForgetsTheFileSelectedBefore) {
  pcsc.SetDefault("Transmit", testing::Answer("90 00"));
  window->findChild<QPushButton*>("Cmd_SelectFile")->click();
  window->findChild<QPushButton*>("Cmd_ReadBin")->click();
  ASSERT_EQ(pcsc.Count("Transmit"), 3) << "the file is selected again before the read";

  pcsc.Queue("EstablishContext", Handle(0x400));
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  SelectReader([](QWidget* readers) {
    readers->findChild<QComboBox*>("ReaderListCombo")->setCurrentIndex(1);
    ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  window->findChild<QPushButton*>("Cmd_ReadBin")->click();
  ASSERT_EQ(pcsc.Count("Transmit"), 4);
  EXPECT_EQ(pcsc.Last("Transmit").bytes.at(1), 0xB0) << "Read Binary alone, no Select File";
  EXPECT_EQ(pcsc.Last("Transmit").handle, 0x600u);

  // Select Reader closed without a new connection keeps it.
  window->findChild<QPushButton*>("Cmd_SelectFile")->click();
  pcsc.Queue("EstablishContext", Handle(0x700));
  SelectReader([](QWidget*) {});
  window->findChild<QPushButton*>("Cmd_ReadBin")->click();
  std::vector<std::uint8_t> instructions;
  for (const auto& call : pcsc.calls) {
    if (call.function == "Transmit") instructions.push_back(call.bytes.at(1));
  }
  EXPECT_EQ(instructions, (std::vector<std::uint8_t>{0xA4, 0xA4, 0xB0, 0xB0, 0xA4, 0xA4, 0xB0}))
      << "selected again after a Select Reader closed without a new connection";
}

// Another program reset the card: the command is sent once more after a reconnect, and the
// status bar says the PINs must be verified again, until a Verify succeeds.
TEST_F(SessionGui, ACardResetByAnotherProgramIsReconnectedAndThePinsAreToBeVerified) {
  FakeReply reset;
  reset.result = pcsc::kResetCardWarning;
  pcsc.Queue("Transmit", reset);
  pcsc.SetDefault("Transmit", testing::Answer("90 00"));
  window->findChild<QPushButton*>("Cmd_SelectFile")->click();
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0"}));
  EXPECT_EQ(pcsc.Count("Reconnect"), 1);
  EXPECT_EQ(Notice(), "Another program reset the card: reconnected. Verify the PINs again");

  // A Verify the user cancels at the PIN dialog verifies nothing.
  testing::WhenModal([](QWidget* dialog) { dialog->close(); });
  window->findChild<QPushButton*>("Cmd_VerifyPin")->click();
  EXPECT_EQ(Notice(), "Another program reset the card: reconnected. Verify the PINs again");

  testing::WhenModal([](QWidget* dialog) { dialog->findChild<QPushButton*>("Command1")->click(); });
  window->findChild<QPushButton*>("Cmd_VerifyPin")->click();
  EXPECT_EQ(Notice(), "");
}

// The service went and came back while the reader window was open, and Close kept the
// connection: its handles are of the service that went. The session connects afresh once the
// card is seen again, instead of showing "card in" over a connection every command fails on.
TEST_F(SessionGui, AServiceThatWentWhileTheReaderWindowWasOpenIsReconnectedAfterClose) {
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader A"; }));
  waits->Push(0, kPresent | kChanged | (1u << 16), {0x3B, 0x02});
  ASSERT_TRUE(testing::WaitUntil([&] { return State().contains("card in"); }));
  pcsc.Queue("EstablishContext", Handle(0x400));
  SelectReader([&](QWidget*) {
    waits->Push(pcsc::kNoService);
    EXPECT_TRUE(testing::WaitUntil([&] { return waits->Established() >= 4; }))
        << "the card watcher has seen the service go and established again";
  });
  EXPECT_EQ(card.hCard, 0x300u) << "Close kept the connection";
  EXPECT_EQ(Notice(), "Waiting for the PC/SC service to reconnect");
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  waits->Push(0, kPresent | kChanged | (1u << 16), {0x3B, 0x02});
  ASSERT_TRUE(testing::WaitUntil([&] { return card.hCard == 0x600u; })) << Notice().toStdString();
  EXPECT_EQ(pcsc.Last("Disconnect").handle, 0x300u);
  EXPECT_EQ(card.hContext, 0x500u);
  EXPECT_EQ(Notice(), "PC/SC service back: reconnected. Card reset: verify the PINs again");
  EXPECT_EQ(State(), "Reader A: card in, T=1, ATR 3B 02");
}

// The Card Data window names the reader and card it works on and follows the panel's
// connection: after a switch of reader it shows the new reader and ATR, and the contents of the
// old card are gone. While it transfers, the panel's card commands and Select Reader wait.
TEST_F(SessionGui, TheCardDataWindowFollowsTheConnection) {
  FakeReply firstAtr;
  firstAtr.bytes = {0x3B, 0x02, 0x14, 0x50};
  pcsc.SetDefault("Status", firstAtr);
  window->findChild<QAction*>("mCardData")->trigger();
  auto* data = window->findChild<ui::CardDataWindow*>("CardDataWindow");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ReaderText(), "The card in Reader A");
  EXPECT_THAT(data->AtrText().toStdString(), ::testing::HasSubstr("ATR: 3B 02 14 50\n"));

  // A read of 9F 03 (64 bytes): select, then the bytes.
  pcsc.Queue("Transmit", testing::Answer("90 00"));
  FakeReply bytes = testing::Answer(std::vector<std::uint8_t>(64, 0x41));
  bytes.bytes.insert(bytes.bytes.end(), {0x90, 0x00});
  pcsc.Queue("Transmit", bytes);
  std::vector<bool> heldDuring;
  QObject::connect(data, &ui::CardDataWindow::TransferRunning, window.get(), [&](bool running) {
    if (!running) return;
    heldDuring.push_back(!window->findChild<QPushButton*>("Cmd_ReadBin")->isEnabled());
    heldDuring.push_back(!window->findChild<QPushButton*>("Cmd_VerifyPin")->isEnabled());
    heldDuring.push_back(!window->findChild<QAction*>("mSelectReader")->isEnabled());
  });
  data->SelectFile(3);
  data->ReadAll();
  EXPECT_EQ(heldDuring, std::vector<bool>({true, true, true}));
  EXPECT_TRUE(window->findChild<QPushButton*>("Cmd_ReadBin")->isEnabled());
  EXPECT_TRUE(window->findChild<QAction*>("mSelectReader")->isEnabled());
  EXPECT_FALSE(data->DumpText().isEmpty());

  FakeReply secondAtr;
  secondAtr.bytes = {0x3B, 0x06, 0x54, 0x45, 0x4C, 0x56, 0x41, 0x52};
  pcsc.SetDefault("Status", secondAtr);
  pcsc.Queue("EstablishContext", Handle(0x400));
  pcsc.Queue("EstablishContext", Handle(0x500));
  pcsc.Queue("Connect", Handle(0x600));
  SelectReader([](QWidget* readers) {
    readers->findChild<QComboBox*>("ReaderListCombo")->setCurrentIndex(1);
    ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  EXPECT_EQ(data->ReaderText(), "The card in Reader B");
  EXPECT_THAT(data->AtrText().toStdString(),
              ::testing::HasSubstr("ATR: 3B 06 54 45 4C 56 41 52\n"));
  EXPECT_EQ(data->DumpText(), "");
  EXPECT_FALSE(data->findChild<QPushButton*>("SaveButton")->isEnabled());

  // A card pulled and put back is reconnected (a card reset): the window shows it afresh.
  ASSERT_TRUE(testing::WaitUntil([&] { return waits->Watched() == "Reader B"; }));
  pcsc.Queue("Transmit", testing::Answer("90 00"));
  pcsc.Queue("Transmit", bytes);
  data->ReadAll();
  ASSERT_FALSE(data->DumpText().isEmpty());
  waits->Push(0, kPresent | kChanged | (1u << 16), secondAtr.bytes);
  waits->Push(0, kEmpty | kChanged | (2u << 16));
  ASSERT_TRUE(testing::WaitUntil([&] { return State() == "Reader B: No card"; }));
  EXPECT_FALSE(data->DumpText().isEmpty()) << "nothing reconnected yet";
  FakeReply thirdAtr;
  thirdAtr.bytes = {0x3B, 0x02, 0x14, 0x51};
  pcsc.SetDefault("Status", thirdAtr);
  pcsc.Queue("Reconnect", FakeReply());
  waits->Push(0, kPresent | kChanged | (3u << 16), thirdAtr.bytes);
  ASSERT_TRUE(testing::WaitUntil([&] { return Notice() == "Card reset: verify the PINs again"; }));
  EXPECT_EQ(data->DumpText(), "");
  EXPECT_THAT(data->AtrText().toStdString(), ::testing::HasSubstr("ATR: 3B 02 14 51\n"));
}

TEST_F(SessionGui, TheReaderListFollowsReadersWhileTheWindowIsOpen) {
  struct Seen {
    QStringList items;
    QString text;
    bool connectEnabled;
  };
  std::vector<Seen> seen;
  int establishedWhileOpen = 0;
  SelectReader([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    auto* connectButton = readers->findChild<QPushButton*>("CardConnect");
    auto look = [&] {
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      seen.push_back({items, combo->currentText(), connectButton->isEnabled()});
    };
    auto listChanges = [&](const std::string& list, int count) {
      waits->ListChanges(list);
      ASSERT_TRUE(testing::WaitUntil([&] { return combo->count() == count; })) << list;
      look();
    };
    combo->setCurrentIndex(1);
    listChanges(std::string("Reader A\0Reader B\0Reader C\0\0", 28), 3);
    listChanges(std::string("Reader A\0Reader C\0\0", 19), 2);
    listChanges(std::string("\0", 1), 0);
    combo->setEditText("Typed Reader");
    listChanges(std::string("Reader D\0\0", 10), 1);
    establishedWhileOpen = waits->Established() - waits->Released();
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].items, QStringList({"Reader A", "Reader B", "Reader C"}));
  EXPECT_EQ(seen[0].text, "Reader B") << "the selection stays while its reader is there";
  EXPECT_TRUE(seen[0].connectEnabled);
  EXPECT_EQ(seen[1].text, "Reader A") << "a selected reader that went gives way to the first";
  EXPECT_EQ(seen[2].text, "");
  EXPECT_FALSE(seen[2].connectEnabled) << "no reader listed";
  EXPECT_EQ(seen[3].items, QStringList({"Reader D"}));
  EXPECT_EQ(seen[3].text, "Typed Reader") << "typed text stays";
  EXPECT_TRUE(seen[3].connectEnabled);

  // Two watchers while open (the card's and the list's); the list's goes with the window (at
  // once, or soon after on a machine too busy to end its thread within the close's grace).
  EXPECT_EQ(establishedWhileOpen, 2);
  EXPECT_TRUE(testing::WaitUntil([&] { return waits->Established() - waits->Released() == 1; }));
  EXPECT_EQ(waits->Established() - waits->Released(), 1);
  EXPECT_GE(waits->Cancels(), 1);
  EXPECT_EQ(endings, 0);
}

}  // namespace
}  // namespace telvar

namespace telvar {
namespace {

// Started while no reader is listed (the service is down, say), the reader window's list
// follows readers as they come: the first one is recorded as the load records it, so Close
// leads to the card panel instead of ending the program.
TEST(SessionGuiStart, AReaderThatAppearsWhileTheStartUpWindowIsOpenIsRecorded) {
  auto waits = std::make_shared<ScriptedWaits>();
  waits->ListChanges(std::string("\0", 1));
  FakePcsc pcsc;
  FakeReply none;
  none.result = pcsc::kNoReadersAvailable;
  pcsc.Queue("ListReaders", none);
  Module1 card;
  DECLARE exchange;
  MessageRecorder boxes;
  int endings = 0;
  TELVAR window(pcsc, card, exchange);
  window.SetEndProgram([&] { ++endings; });
  window.EnableMonitor(waits);
  bool enabled = false;
  testing::WhenModal([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    waits->ListChanges(std::string("Reader A\0Reader B\0\0", 19));
    EXPECT_TRUE(testing::WaitUntil([&] { return combo->count() == 2; }));
    enabled = readers->findChild<QPushButton*>("CardConnect")->isEnabled();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window.Load();
  EXPECT_TRUE(enabled);
  EXPECT_EQ(card.ReaderName, "Reader A");
  EXPECT_EQ(endings, 0);
  EXPECT_FALSE(boxes.Texts().contains("No reader found. Software will now exit"));
}

}  // namespace
}  // namespace telvar
