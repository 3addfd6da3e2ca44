#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "card/PcscConstants.h"
#include "panel/TELVAR.h"
#include "session/CardWait.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GatedPcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakeReply;
using testing::GatedPcsc;
using testing::MessageRecorder;

class CardWaitGui : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReply list;
    list.text = std::string("Reader A\0\0", 10);
    fake->SetDefault("ListReaders", list);
    fake->SetDefault("Transmit", testing::Answer("90 00"));
    ui::TraceLateAnswers(pcsc, trace);
    window = std::make_unique<TELVAR>(traced, card, exchange);
    window->SetEndProgram([] {});
    testing::WhenModal([](QWidget* readers) {
      testing::ConfirmConnectOptions();
      readers->findChild<QPushButton*>("CardConnect")->click();
      readers->findChild<QPushButton*>("Command1")->click();
    });
    window->Load();
    window->show();
    ASSERT_NE(card.hCard, 0u);
  }

  // Clicks Select File with the gate shut on `call`; `inWait` acts in the wait window.
  void SelectFileWhileHeld(const std::string& call, std::function<void(QWidget*)> inWait) {
    fake->Shut(call);
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, inWait, this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal->objectName() != "CardWait") return;
      timer->stop();
      timer->deleteLater();
      waitText = modal->findChild<QLabel*>("CardWaitText")->text();
      inWait(modal);
    });
    timer->start(5);
    window->findChild<QPushButton*>("Cmd_SelectFile")->click();
  }

  std::shared_ptr<GatedPcsc> fake = std::make_shared<GatedPcsc>();
  ui::CardWait cardWait;
  OffThreadPcsc pcsc{fake, cardWait};
  PcscTrace trace;
  TracingPcsc traced{pcsc, trace};
  Module1 card;
  DECLARE exchange;
  MessageRecorder boxes;
  std::unique_ptr<TELVAR> window;
  QString waitText;
};

TEST_F(CardWaitGui, AHeldCardShowsTheWaitAndCancelSaysNothingWasSent) {
  SelectFileWhileHeld("BeginTransaction", [](QWidget* wait) {
    wait->findChild<QPushButton*>("CardWaitCancel")->click();
  });
  EXPECT_EQ(waitText, "Waiting for the card...");
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Select File cancelled: nothing on the card has changed."}));
  EXPECT_EQ(fake->Count("Transmit"), 0);

  // When the holder lets go, the transaction the program no longer waits for is ended again.
  fake->OpenAll();
  ASSERT_TRUE(fake->WaitReturned("BeginTransaction"));
  ASSERT_TRUE(testing::WaitUntil([&] { return fake->Count("EndTransaction") == 1; }));
}

// One message per cancel, worded by what the command can do, and no second wait for the
// clean-up: the transaction ends in the background once the abandoned call returns.
TEST_F(CardWaitGui, ACancelledCommandSaysWhatItMayHaveDoneOnceWithoutASecondWait) {
  SelectFileWhileHeld(
      "Transmit", [](QWidget* wait) { wait->findChild<QPushButton*>("CardWaitCancel")->click(); });
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Select File cancelled: nothing on the card has changed."}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(fake->Count("EndTransaction"), 0) << "ends after the abandoned call, not before";
  fake->OpenAll();
  ASSERT_TRUE(fake->WaitReturned("Transmit"));
  ASSERT_TRUE(fake->WaitReturned("EndTransaction"));

  // The trace: the cancelled call without an answer, then its late answer as an entry of its own.
  ASSERT_TRUE(
      testing::WaitUntil([&] { return trace.Entries().back().call.rfind("Late", 0) == 0; }));
  std::vector<std::string> calls;
  for (const TraceEntry& entry : trace.Entries()) calls.emplace_back(entry.call);
  const std::vector<std::string> last(calls.end() - 3, calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{"SCardTransmit", "SCardEndTransaction",
                                            "Late answer, discarded:"}));
  const TraceEntry& cancelled = trace.Entries()[trace.Entries().size() - 3];
  const TraceEntry& late = trace.Entries().back();
  EXPECT_EQ(cancelled.result, pcsc::kCancelled);
  EXPECT_FALSE(cancelled.hasReceived) << "no bytes the card never sent";
  // After the wall-clock time the call began.
  EXPECT_THAT(FormatTraceEntry(late),
              ::testing::ContainsRegex("^[0-9:.]+  Late answer, discarded: SCardTransmit "));
  EXPECT_LT(late.started, std::chrono::system_clock::now());
  EXPECT_GT(late.started, std::chrono::system_clock::now() - std::chrono::minutes(1));
  EXPECT_EQ(late.result, 0u);
  EXPECT_EQ(late.received, (std::vector<std::uint8_t>{0x90, 0x00}));
}

// Start-up's calls are on the service alone: the wait says so. After a few seconds it says
// that the service is not answering (a pcscd stopped says nothing of its own).
TEST_F(CardWaitGui, AWaitOnTheServiceSaysSoAndNamesAServiceThatDoesNotAnswer) {
  fake->Shut("ListReaders");
  QString first, later;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != "CardWait") return;
    timer->stop();
    timer->deleteLater();
    auto* text = modal->findChild<QLabel*>("CardWaitText");
    first = text->text();
    testing::WaitUntil([&] { return text->text() != first; }, 10000);
    later = text->text();
    EXPECT_GE(modal->height(), modal->sizeHint().height()) << "nothing clipped";
    fake->OpenAll();
  });
  timer->start(5);
  std::string list;
  std::uint32_t length = 0;
  EXPECT_EQ(pcsc.ListReaders(1, list, length), 0u);
  EXPECT_EQ(first, "Waiting for the PC/SC service...");
  EXPECT_EQ(later, "Waiting for the PC/SC service...\nThe PC/SC service is not answering.");
}

// A call that waits for seconds: the status bar says the service is not answering, and the
// notice goes again once the call has ended.
TEST_F(CardWaitGui, TheStatusBarSaysWhileTheServiceDoesNotAnswer) {
  cardWait.OnServiceSilent([this](bool silent) { window->ShowServiceSilence(silent); });
  auto* notice = window->findChild<QLabel*>("StatusNotice");
  QString during;
  SelectFileWhileHeld("Transmit", [&](QWidget*) {
    testing::WaitUntil([&] { return !notice->text().isEmpty(); }, 10000);
    during = notice->text();
    fake->OpenAll();
  });
  EXPECT_EQ(during, "The PC/SC service is not answering");
  EXPECT_EQ(notice->text(), "");
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0"}));
}

TEST_F(CardWaitGui, ACardLetGoWhileWaitingEndsTheWaitByItselfWithTheUsualAnswer) {
  SelectFileWhileHeld("Transmit", [this](QWidget*) { fake->OpenAll(); });
  EXPECT_EQ(waitText, "Waiting for the card...");
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace telvar
