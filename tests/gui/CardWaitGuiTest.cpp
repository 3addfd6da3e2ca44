#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <condition_variable>
#include <mutex>

#include "card/PcscConstants.h"
#include "panel/TELVAR.h"
#include "session/CardWait.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;

// The fake, with a gate that holds BeginTransaction or Transmit as a busy card would.
class GatedFake : public FakePcsc {
 public:
  void Shut(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    shut_ = call;
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    shut_.clear();
    changed_.notify_all();
  }
  bool Returned(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return returned_ == call;
  }
  PcscResult BeginTransaction(PcscHandle card) override {
    Hold("BeginTransaction");
    const PcscResult result = FakePcsc::BeginTransaction(card);
    Done("BeginTransaction");
    return result;
  }
  PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive,
                      std::uint32_t& receiveLength) override {
    Hold("Transmit");
    const PcscResult result =
        FakePcsc::Transmit(card, protocol, send, sendLength, receive, receiveLength);
    Done("Transmit");
    return result;
  }

 private:
  void Hold(const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return shut_ != call; });
  }
  void Done(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    returned_ = call;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string shut_;
  std::string returned_;
};

class CardWaitGui : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReply list;
    list.text = std::string("Reader A\0\0", 10);
    fake.SetDefault("ListReaders", list);
    fake.SetDefault("Transmit", testing::Answer("90 00"));
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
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
    fake.Shut(call);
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

  GatedFake fake;
  ui::CardWait cardWait;
  OffThreadPcsc pcsc{fake, cardWait};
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
            QStringList({"Card command failed: The action was cancelled (0x80100002)"}));
  EXPECT_EQ(fake.Count("Transmit"), 0);

  // When the holder lets go, the transaction the program no longer waits for is ended again.
  fake.Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.Returned("BeginTransaction"); }));
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.Count("EndTransaction") == 1; }));
}

TEST_F(CardWaitGui, ACommandGivenUpMayHaveReachedTheCardAndTheUserIsToldSo) {
  SelectFileWhileHeld(
      "Transmit", [](QWidget* wait) { wait->findChild<QPushButton*>("CardWaitCancel")->click(); });
  EXPECT_EQ(boxes.Texts(),
            QStringList({"The command may have reached the card; read the file to check",
                         "Card command failed: The action was cancelled (0x80100002)"}));
  fake.Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.Returned("Transmit"); }));
}

TEST_F(CardWaitGui, ACardLetGoWhileWaitingEndsTheWaitByItselfWithTheUsualAnswer) {
  SelectFileWhileHeld("Transmit", [this](QWidget*) { fake.Open(); });
  EXPECT_EQ(waitText, "Waiting for the card...");
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace telvar
