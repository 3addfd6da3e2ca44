// The live session on a private pcscd: the status bar follows the card and the service, and the
// panel goes on after a pulled card or a restarted service without restarting the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>
#include <thread>

#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "data/CardDataWindow.h"
#include "panel/TELVAR.h"
#include "readers/PCSCFrm.h"
#include "session/CardWait.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"

namespace telvar {
namespace {

using testing::PrivatePcscd;

// Loads and shows the main window, connecting to reader 1 in the reader window at start-up.
void StartConnectedToReader1(TELVAR& window) {
  testing::WhenModal([](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    combo->setCurrentIndex(combo->findText(QString::fromStdString(PrivatePcscd::ReaderName(1))));
    testing::ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window.Load();
  window.show();
}

// The program's main window on the private service, connected at start-up to reader 1.
class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.Running());
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
    window->SetEndProgram([] {});
    window->EnableMonitor(waits);
    StartConnectedToReader1(*window);
    ASSERT_NE(card.hCard, 0u) << boxes.Texts().join(" | ").toStdString() << " / " << card.ReaderName
                              << " / " << std::hex << card.LastResult;
    ASSERT_TRUE(StateBecomes("card in, T=1")) << State();
  }

  void TearDown() override { window.reset(); }

  std::string State() const {
    return window->findChild<QLabel*>("StatusState")->text().toStdString();
  }
  std::string Notice() const {
    return window->findChild<QLabel*>("StatusNotice")->text().toStdString();
  }
  bool StateBecomes(const std::string& part, int timeoutMs = 10000) {
    return testing::WaitUntil([&] { return State().find(part) != std::string::npos; }, timeoutMs);
  }
  bool NoticeBecomes(const std::string& text, int timeoutMs = 10000) {
    return testing::WaitUntil([&] { return Notice() == text; }, timeoutMs);
  }

  QStringList Click(const char* name) {
    boxes.boxes.clear();
    window->findChild<QPushButton*>(name)->click();
    return boxes.Texts();
  }

  PrivatePcscd daemon;
  SystemPcsc pcsc;
  std::shared_ptr<SystemPcsc> waits = std::make_shared<SystemPcsc>();
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  std::unique_ptr<TELVAR> window;
};

TEST_F(LiveSession, APulledCardIsShownAndPutBackTheCommandsWorkAgain) {
  ASSERT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  ASSERT_TRUE(daemon.Fault(1, "remove"));
  ASSERT_TRUE(StateBecomes("No card")) << State();
  EXPECT_EQ(Notice(), "Card removed");
  EXPECT_EQ(Click("Cmd_ReadBin").size(), 1) << "a command meanwhile fails with its message";

  ASSERT_TRUE(daemon.Fault(1, "insert"));
  ASSERT_TRUE(NoticeBecomes("Card reset: verify the PINs again")) << Notice();
  EXPECT_THAT(State(), ::testing::HasSubstr("card in, T=1, ATR 3B"));
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
}

TEST_F(LiveSession, AServiceRestartedOnTheSameSocketIsFollowedAndTheCommandsWorkAgain) {
  ASSERT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  daemon.Stop();
  ASSERT_TRUE(StateBecomes("PC/SC service not available")) << State();
  EXPECT_EQ(Notice(), "Waiting for the PC/SC service to reconnect");

  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(
      NoticeBecomes("PC/SC service back: reconnected. Card reset: verify the PINs again", 15000))
      << Notice() << " / " << State();
  EXPECT_THAT(State(), ::testing::HasSubstr("card in, T=1"));
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
}

// Another program resets the card (SCardDisconnect with SCARD_RESET_CARD on its own handle):
// this connection's next call says SCARD_W_RESET_CARD. The command is sent once more after a
// reconnect and works; the status bar says the PINs must be verified again.
TEST_F(LiveSession, ACardResetByAnotherProgramIsReconnectedAndTheNextCommandWorks) {
  ASSERT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  SystemPcsc other;
  PcscHandle context = 0, handle = 0;
  std::uint32_t protocol = 0;
  ASSERT_EQ(other.EstablishContext(pcsc::kScopeUser, context), 0u);
  ASSERT_EQ(other.Connect(context, PrivatePcscd::ReaderName(1), pcsc::kShareShared,
                          pcsc::kProtocolT0OrT1, handle, protocol),
            0u);
  ASSERT_EQ(other.Disconnect(handle, pcsc::kResetCard), 0u);
  other.ReleaseContext(context);

  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  // The watcher may have seen the reset and reconnected first; either way the PINs are named.
  EXPECT_THAT(Notice(), ::testing::HasSubstr("erify the PINs again"));
}

// pcscd killed while the reader window is open, back before Close (no Card Connect): the
// connection kept is of the service that went. It is reconnected, and the commands work.
TEST_F(LiveSession, AServiceRestartedWhileTheReaderWindowIsOpenIsReconnectedAfterClose) {
  ASSERT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  int during = -1, after = -1;
  testing::WhenModal([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    daemon.Stop();
    testing::WaitUntil([&] { return combo->count() == 0; }, 10000);
    during = combo->count();
    if (daemon.Start()) testing::WaitUntil([&] { return combo->count() == 2; }, 15000);
    after = combo->count();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window->findChild<QAction*>("mSelectReader")->trigger();
  EXPECT_EQ(during, 0);
  ASSERT_EQ(after, 2);
  ASSERT_TRUE(
      NoticeBecomes("PC/SC service back: reconnected. Card reset: verify the PINs again", 15000))
      << Notice() << " / " << State();
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  EXPECT_EQ(Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
}

// Connected to reader 1 (listed second), Select Reader opens on it, and Card Connect there
// connects to it again, not to the first listed.
TEST_F(LiveSession, SelectReaderOpensOnTheReaderInUseAndCardConnectStaysOnIt) {
  QString shown;
  testing::WhenModal([&](QWidget* readers) {
    shown = readers->findChild<QComboBox*>("ReaderListCombo")->currentText();
    testing::ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window->findChild<QAction*>("mSelectReader")->trigger();
  EXPECT_EQ(shown.toStdString(), PrivatePcscd::ReaderName(1));
  EXPECT_EQ(card.ReaderName, PrivatePcscd::ReaderName(1));
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
}

// Started while pcscd is down (the two boxes answered), pcscd started with the reader window
// open: the readers it lists are recorded, and Close opens the panel instead of ending.
TEST(StartWithoutTheService, AReaderThatComesWhileTheWindowIsOpenIsRecordedAndCloseOpensThePanel) {
  PrivatePcscd daemon;
  ASSERT_TRUE(daemon.Running());
  daemon.Stop();
  SystemPcsc pcsc;
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  int endings = 0;
  TELVAR window(pcsc, card, exchange);
  window.SetEndProgram([&] { ++endings; });
  window.EnableMonitor(std::make_shared<SystemPcsc>());
  int listed = -1;
  testing::WhenModal([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    if (daemon.Start()) testing::WaitUntil([&] { return combo->count() == 2; }, 15000);
    listed = combo->count();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window.Load();
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(endings, 0);
  EXPECT_FALSE(boxes.Texts().contains("No reader found. Software will now exit"));
  EXPECT_FALSE(card.ReaderName.empty());
}

// With the Card Data window open, Select Reader to the other reader shows the new reader and its
// card's ATR, and a card pulled and put back shows the card afresh; the old dump goes each time.
TEST_F(LiveSession, TheCardDataWindowFollowsASwitchOfReaderAndACardReset) {
  window->findChild<QAction*>("mCardData")->trigger();
  auto* data = window->findChild<ui::CardDataWindow*>("CardDataWindow");
  ASSERT_NE(data, nullptr);
  const QString reader1 = QString::fromStdString(PrivatePcscd::ReaderName(1));
  EXPECT_EQ(data->ReaderText(), "The card in " + reader1);
  EXPECT_THAT(data->AtrText().toStdString(), ::testing::HasSubstr("ATR: 3B 86 01 54"));
  data->SelectFile(4);
  data->ReadAll();
  ASSERT_THAT(data->StatusText().toStdString(), ::testing::HasSubstr("Read all 2250 bytes"));

  testing::WhenModal([](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    combo->setCurrentIndex(combo->findText(QString::fromStdString(PrivatePcscd::ReaderName(0))));
    testing::ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window->findChild<QAction*>("mSelectReader")->trigger();
  ASSERT_EQ(card.ReaderName, PrivatePcscd::ReaderName(0));
  EXPECT_EQ(data->ReaderText().toStdString(), "The card in " + PrivatePcscd::ReaderName(0));
  EXPECT_THAT(data->AtrText().toStdString(),
              ::testing::HasSubstr("ATR: 3B 06 54 45 4C 56 41 52\n"));
  EXPECT_EQ(data->DumpText(), "");

  data->ReadAll();
  ASSERT_FALSE(data->DumpText().isEmpty());
  ASSERT_TRUE(StateBecomes(PrivatePcscd::ReaderName(0) + ": card in")) << State();
  ASSERT_TRUE(daemon.Fault(0, "remove"));
  ASSERT_TRUE(StateBecomes("No card")) << State();
  ASSERT_TRUE(daemon.Fault(0, "insert"));
  ASSERT_TRUE(NoticeBecomes("Card reset: verify the PINs again")) << Notice();
  EXPECT_EQ(data->DumpText(), "");
}

int Count(const char* folder) {
  return static_cast<int>(QDir(QString::fromLatin1(folder))
                              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                              .size());
}

TEST_F(LiveSession, ManyPullsAndReinsertsLeaveNoThreadOrDescriptorBehind) {
  // Counted once the start-up's short-lived threads (the reader list's, its cancel) are gone,
  // and Qt's pooled threads, which come and go as Qt likes, have ended.
  testing::WaitUntil([] { return false; }, 1000);
  QThreadPool::globalInstance()->waitForDone();
  const int threads = Count("/proc/self/task");
  const int descriptors = Count("/proc/self/fd");
  // Twenty by default (about 17 s); TELVAR_PULL_CYCLES asks for more (200 take about 3 min).
  const char* asked = std::getenv("TELVAR_PULL_CYCLES");
  const int cycles = asked != nullptr ? std::atoi(asked) : 20;
  for (int i = 0; i < cycles; ++i) {
    ASSERT_TRUE(daemon.Fault(1, "remove"));
    ASSERT_TRUE(StateBecomes("No card")) << i << ": " << State();
    ASSERT_TRUE(daemon.Fault(1, "insert"));
    ASSERT_TRUE(StateBecomes("card in, T=1")) << i << ": " << State();
  }
  EXPECT_EQ(Notice(), "Card reset: verify the PINs again");
  EXPECT_EQ(Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  testing::WaitUntil([] { return false; }, 1000);
  QThreadPool::globalInstance()->waitForDone();
  // A thread of start-up may still have been ending when counted; none may have been added.
  EXPECT_LE(Count("/proc/self/task"), threads);
  EXPECT_EQ(Count("/proc/self/fd"), descriptors);
}

// The panel as the program builds it (every call off the windows' thread), connected to reader
// 1, while another program holds the card in a transaction.
class HeldCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.Running());
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
    window->SetEndProgram([] {});
    StartConnectedToReader1(*window);
    ASSERT_NE(card.hCard, 0u);
    ASSERT_EQ(other.EstablishContext(pcsc::kScopeUser, otherContext), 0u);
    std::uint32_t protocol = 0;
    ASSERT_EQ(other.Connect(otherContext, PrivatePcscd::ReaderName(1), pcsc::kShareShared,
                            pcsc::kProtocolT0OrT1, otherCard, protocol),
              0u);
    ASSERT_EQ(other.BeginTransaction(otherCard), 0u);
  }
  void TearDown() override {
    other.EndTransaction(otherCard, pcsc::kLeaveCard);
    other.Disconnect(otherCard, pcsc::kLeaveCard);
    other.ReleaseContext(otherContext);
    window.reset();
  }

  // Clicks Select File; `inWait` acts in the wait window once it is up.
  QStringList SelectFile(std::function<void(QWidget*)> inWait) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, inWait, this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal->objectName() != "CardWait") return;
      timer->stop();
      timer->deleteLater();
      waitShown = true;
      inWait(modal);
    });
    timer->start(5);
    boxes.boxes.clear();
    window->findChild<QPushButton*>("Cmd_SelectFile")->click();
    return boxes.Texts();
  }

  PrivatePcscd daemon;
  ui::CardWait cardWait;
  OffThreadPcsc pcsc{std::make_shared<SystemPcsc>(), cardWait};
  SystemPcsc other;
  PcscHandle otherContext = 0;
  PcscHandle otherCard = 0;
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  std::unique_ptr<TELVAR> window;
  bool waitShown = false;
};

TEST_F(HeldCard, TheWaitShowsAndEndsByItselfWhenTheOtherProgramLetsGo) {
  const QStringList shown = SelectFile(
      [this](QWidget*) { EXPECT_EQ(other.EndTransaction(otherCard, pcsc::kLeaveCard), 0u); });
  EXPECT_TRUE(waitShown);
  EXPECT_EQ(shown, QStringList({"Response 90 0"}));
}

TEST_F(HeldCard, CancelAbandonsTheWaitAndTheCardWorksOnceLetGo) {
  const QStringList shown =
      SelectFile([](QWidget* wait) { wait->findChild<QPushButton*>("CardWaitCancel")->click(); });
  EXPECT_TRUE(waitShown);
  EXPECT_EQ(shown, QStringList({"Select File cancelled: nothing on the card has changed."}));

  ASSERT_EQ(other.EndTransaction(otherCard, pcsc::kLeaveCard), 0u);
  // The abandoned wait gets the transaction late and ends it again; the next command goes on.
  waitShown = false;
  const QStringList again = SelectFile([](QWidget*) {});
  EXPECT_EQ(again, QStringList({"Response 90 0"}));
}

// Cancels every wait window while it lives; `onReaders` acts once in the reader window.
class WaitCanceller {
 public:
  explicit WaitCanceller(std::function<void(QWidget*)> onReaders = nullptr)
      : timer_(new QTimer(qApp)) {
    QObject::connect(timer_, &QTimer::timeout, [this, onReaders] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (modal->objectName() == "CardWait") {
        ++cancelled;
        modal->findChild<QPushButton*>("CardWaitCancel")->click();
      } else if (modal->objectName() == "PCSCFrm" && onReaders && !readersDone) {
        readersDone = true;
        onReaders(modal);
      }
    });
    timer_->start(5);
  }
  ~WaitCanceller() { delete timer_; }

  int cancelled = 0;
  bool readersDone = false;

 private:
  QTimer* timer_;
};

// A service that stops answering (SIGSTOP) and goes on again (SIGCONT), under the program's
// stack as it runs: every call off the windows' thread, the watchers on their own threads.
class FrozenService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.Running()); }
  void TearDown() override {
    Signal("CONT");
    window.reset();
  }
  void Signal(const char* name) {
    ASSERT_EQ(testing::RunCommand(std::string("kill -") + name + " " + daemon.PidOfDaemon()), 0);
  }
  std::string State() const {
    return window->findChild<QLabel*>("StatusState")->text().toStdString();
  }

  PrivatePcscd daemon;
  std::shared_ptr<SystemPcsc> waits = std::make_shared<SystemPcsc>();
  ui::CardWait cardWait;
  OffThreadPcsc pcsc{std::make_shared<SystemPcsc>(), cardWait};
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  std::unique_ptr<TELVAR> window;
  int endings = 0;
};

TEST_F(FrozenService, AtStartUpTheWaitCanBeCancelledAndTheReadersComeWhenItGoesOn) {
  Signal("STOP");
  window = std::make_unique<TELVAR>(pcsc, card, exchange);
  window->SetEndProgram([this] { ++endings; });
  window->EnableMonitor(waits);
  int listed = -1;
  WaitCanceller canceller([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    Signal("CONT");
    testing::WaitUntil([&] { return combo->count() == 2; }, 15000);
    listed = combo->count();
    combo->setCurrentIndex(combo->findText(QString::fromStdString(PrivatePcscd::ReaderName(1))));
    testing::ConfirmConnectOptions();
    readers->findChild<QPushButton*>("CardConnect")->click();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window->Load();
  EXPECT_GE(canceller.cancelled, 1);
  EXPECT_EQ(boxes.Texts().mid(0, 2),
            QStringList({"Cannot establish connection", "ReturnCode(ESTACON):  80100002"}));
  EXPECT_EQ(listed, 2) << "the reader list follows the service once it answers";
  ASSERT_NE(card.hCard, 0u);
  EXPECT_EQ(endings, 0);
  boxes.boxes.clear();
  window->findChild<QPushButton*>("Cmd_SelectFile")->click();
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0"}));
}

TEST_F(FrozenService, MidSessionTheWaitCanBeCancelledAndExitDoesNotHang) {
  window = std::make_unique<TELVAR>(pcsc, card, exchange);
  window->SetEndProgram([this] { ++endings; });
  window->EnableMonitor(waits);
  StartConnectedToReader1(*window);
  ASSERT_NE(card.hCard, 0u);
  ASSERT_TRUE(testing::WaitUntil([&] { return State().find("card in") != std::string::npos; }));

  Signal("STOP");
  {
    WaitCanceller canceller;
    boxes.boxes.clear();
    window->findChild<QPushButton*>("Cmd_SelectFile")->click();
    EXPECT_EQ(canceller.cancelled, 1);
  }
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Select File cancelled: nothing on the card has changed."}));
  // The status watcher waits on the frozen service too; ending the program does not wait on it.
  const auto exitClicked = std::chrono::steady_clock::now();
  window->findChild<QAction*>("mExit")->trigger();
  EXPECT_EQ(endings, 1);
  RecordProperty("exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - exitClicked)
                                                 .count()));
  Signal("CONT");
}

TEST(ReaderListIntegration, TheOpenReaderWindowFollowsARestartWithFourReaders) {
  PrivatePcscd daemon;
  ASSERT_TRUE(daemon.Running());
  SystemPcsc pcsc;
  auto waits = std::make_shared<SystemPcsc>();
  Module1 card;
  testing::MessageRecorder boxes;
  PCSCFrm window(pcsc, card);
  window.FollowReaders(waits);
  int before = -1, during = -1, after = -1;
  bool enabledBefore = false, enabledDuring = true, enabledAfter = false;
  testing::WhenModal([&](QWidget* readers) {
    auto* combo = readers->findChild<QComboBox*>("ReaderListCombo");
    auto* connectButton = readers->findChild<QPushButton*>("CardConnect");
    before = combo->count();
    enabledBefore = connectButton->isEnabled();
    daemon.Stop();
    testing::WaitUntil([&] { return combo->count() == 0; }, 10000);
    during = combo->count();
    enabledDuring = connectButton->isEnabled();
    daemon.SetOptions({"--readers", "4"});
    if (daemon.Start()) testing::WaitUntil([&] { return combo->count() == 4; }, 15000);
    after = combo->count();
    enabledAfter = connectButton->isEnabled();
    readers->findChild<QPushButton*>("Command1")->click();
  });
  window.ShowModal();
  EXPECT_EQ(before, 2);
  EXPECT_TRUE(enabledBefore);
  EXPECT_EQ(during, 0);
  EXPECT_FALSE(enabledDuring);
  EXPECT_EQ(after, 4);
  EXPECT_TRUE(enabledAfter);
}

}  // namespace
}  // namespace telvar
