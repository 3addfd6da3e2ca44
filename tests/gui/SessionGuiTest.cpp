#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "card/PcscConstants.h"
#include "panel/TELVAR.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;

FakeReply Handle(PcscHandle handle) {
  FakeReply reply;
  reply.handle = handle;
  reply.value = pcsc::kProtocolT1;
  return reply;
}

// Confirms the connect options dialog as soon as it is up.
void ConfirmConnectOptions() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != "CardConnectForm") return;
    timer->stop();
    timer->deleteLater();
    modal->findChild<QPushButton*>("OK")->click();
  });
  timer->start(5);
}

class SessionGui : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReply list;
    list.text = std::string("Reader A\0Reader B\0\0", 19);
    pcsc.SetDefault("ListReaders", list);
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
    window->SetEndProgram([this] { ++endings; });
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

}  // namespace
}  // namespace telvar
