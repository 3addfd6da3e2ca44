#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include "card/Exchange.h"
#include "panel/TELVAR.h"
#include "readers/PCSCFrm.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"
#include "trace/PcscTrace.h"
#include "trace/TraceWindow.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;

class TraceWindowGui : public ::testing::Test {
 protected:
  TraceWindowGui() : traced(fake, trace) {}

  void Transmit(const std::string& command, std::vector<std::uint8_t> answer) {
    FakeReply reply;
    reply.bytes = std::move(answer);
    fake.Queue("Transmit", reply);
    exchange.SendBuffer = command;
    TransmitApdu(traced, card, exchange, exchange.SendBuffer.str(),
                 static_cast<std::int32_t>(command.size()), exchange.RecvBuffer);
  }

  FakePcsc fake;
  PcscTrace trace;
  TracingPcsc traced;
  Module1 card;
  DECLARE exchange;
};

TEST_F(TraceWindowGui, FollowsTheLogCopiesSavesAndClears) {
  ui::TraceWindow window(trace);
  EXPECT_EQ(window.windowTitle(), "PC/SC Trace");
  EXPECT_FALSE(window.isModal());
  Transmit(std::string("\xEE\xA4\x00\x00\x02\x9F\x00", 7), {0x90, 0x00});
  EXPECT_THAT(window.Text().toStdString(),
              HasSubstr("> EE A4 00 00 02 9F 00\n< 90 00 : Normal processing"));
  Transmit(std::string("\xEE\x20\x00\x01\x08"
                       "8059\xFF\xFF\xFF\xFF",
                       13),
           {0x98, 0x04});
  EXPECT_THAT(window.Text().toStdString(), HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(window.Text().toStdString(), ::testing::Not(HasSubstr("38 30 35 39")));

  window.findChild<QPushButton*>("CopyButton")->click();
  EXPECT_THAT(QApplication::clipboard()->text().toStdString(),
              HasSubstr("< 98 04 : Wrong PIN or PUK (one try less)"));

  QTemporaryDir folder;
  const QString path = folder.filePath("trace.txt");
  ASSERT_TRUE(window.SaveTo(path));
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), ScriptorScript(trace));
  {
    testing::MessageRecorder boxes;
    EXPECT_FALSE(window.SaveTo(folder.filePath("no/such/folder/trace.txt")));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_THAT(boxes.boxes[0].text.toStdString(),
                HasSubstr("The PC/SC trace was not saved to " +
                          folder.filePath("no/such/folder/trace.txt").toStdString() + ": "));
    EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::Critical);
  }

  window.findChild<QPushButton*>("ClearButton")->click();
  EXPECT_TRUE(trace.Entries().empty());
  EXPECT_EQ(window.Text(), "");
  Transmit(std::string("\xEE\xB0\x00\x01\x01", 5), {0x41, 0x90, 0x00});
  EXPECT_THAT(window.Text().toStdString(), HasSubstr("< 41 90 00"));
}

TEST_F(TraceWindowGui, ShowsOnlyWhatABoundedLogHolds) {
  PcscTrace small(2);
  TracingPcsc tracedSmall(fake, small);
  ui::TraceWindow window(small);
  for (int i = 0; i < 4; ++i) tracedSmall.Disconnect(static_cast<PcscHandle>(i), 0);
  EXPECT_EQ(window.Text().count("SCardDisconnect"), 2);
}

TEST_F(TraceWindowGui, SaysHowManyEarlierCallsAreNotKeptOnScreenAndInTheFile) {
  PcscTrace small(2);
  TracingPcsc tracedSmall(fake, small);
  ui::TraceWindow window(small);
  auto* dropped = window.findChild<QLabel*>("DroppedLabel");
  ASSERT_NE(dropped, nullptr);
  tracedSmall.Disconnect(1, 0);
  tracedSmall.Disconnect(1, 0);
  EXPECT_TRUE(dropped->isHidden());
  for (int i = 0; i < 5; ++i) tracedSmall.Disconnect(1, 0);
  const QString said = "5 earlier calls are not kept: the trace holds the latest 2 calls.";
  EXPECT_FALSE(dropped->isHidden());
  EXPECT_EQ(dropped->text(), said);

  QTemporaryDir folder;
  ASSERT_TRUE(window.SaveTo(folder.filePath("trace.txt")));
  QFile saved(folder.filePath("trace.txt"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(saved.readAll()).split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[1], "# " + said);

  window.findChild<QPushButton*>("ClearButton")->click();
  EXPECT_TRUE(dropped->isHidden());
}

// The view shows the newest call as long as the user has not scrolled away from it, whatever
// changes its size meanwhile: a line wider than the view brings a horizontal scroll bar, a full
// log the line above the view that says so.
TEST_F(TraceWindowGui, KeepsShowingTheNewestCallUntilTheUserScrollsAway) {
  PcscTrace small(40);
  TracingPcsc tracedSmall(fake, small);
  ui::TraceWindow window(small);
  window.resize(400, 300);
  window.show();
  auto* view = window.findChild<QPlainTextEdit*>("TraceText");
  ASSERT_NE(view, nullptr);
  QScrollBar* bar = view->verticalScrollBar();
  const auto disconnect = [&](int count) {
    for (int i = 0; i < count; ++i) tracedSmall.Disconnect(static_cast<PcscHandle>(i), 0);
    QApplication::processEvents();  // the view lays itself out again
  };
  const auto atNewest = [&] {
    return bar->maximum() > 0 && bar->value() == bar->maximum() &&
           view->cursorRect(QTextCursor(view->document()->lastBlock())).bottom() <=
               view->viewport()->height();
  };

  disconnect(25);
  EXPECT_TRUE(atNewest()) << bar->value() << " of " << bar->maximum() << " "
                          << view->cursorRect(QTextCursor(view->document()->lastBlock())).bottom()
                          << " " << view->viewport()->height();
  // A line wider than the view: the horizontal scroll bar takes room from the view's height.
  PcscHandle context = 0, handle = 0;
  std::uint32_t protocol = 0;
  tracedSmall.Connect(context, std::string(300, 'R'), 2, 3, handle, protocol);
  QApplication::processEvents();
  ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
  disconnect(3);
  EXPECT_TRUE(atNewest()) << bar->value() << " of " << bar->maximum();
  // The log is full: the line that says so takes room above the view.
  auto* dropped = window.findChild<QLabel*>("DroppedLabel");
  disconnect(15);
  ASSERT_TRUE(dropped->isVisible());
  disconnect(3);
  EXPECT_TRUE(atNewest()) << bar->value() << " of " << bar->maximum();

  // Scrolled away, the view stays where the user put it; back at the bottom, it follows again.
  bar->setValue(0);
  disconnect(3);
  EXPECT_EQ(bar->value(), 0);
  bar->setValue(bar->maximum());
  disconnect(3);
  EXPECT_TRUE(atNewest());

  // Cleared while scrolled away: the next calls are followed, in a view that starts afresh.
  bar->setValue(0);
  window.findChild<QPushButton*>("ClearButton")->click();
  disconnect(30);
  EXPECT_TRUE(atNewest());
  EXPECT_EQ(window.Text().count("SCardDisconnect"), 30);
}

// Each line begins with the call's time and name and ends with its reader: a view that follows
// the newest call shows where lines begin, also after the view takes the focus (Ctrl+T opens it
// focused), instead of scrolling sideways to the end of the newest, longest line.
TEST_F(TraceWindowGui, FollowingShowsWhereTheNewestLinesBegin) {
  PcscHandle context = 0, handle = 0;
  std::uint32_t protocol = 0;
  const auto connect = [&] {
    traced.Connect(context, std::string(300, 'R'), 2, 3, handle, protocol);
    QApplication::processEvents();
  };
  connect();  // the calls before the window opens
  connect();
  ui::TraceWindow window(trace);
  window.resize(400, 300);
  window.show();
  QApplication::setActiveWindow(&window);
  auto* view = window.findChild<QPlainTextEdit*>("TraceText");
  ASSERT_NE(view, nullptr);
  view->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0) << "opened";
  connect();  // and one while it is open
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0) << "followed";
  EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// Runs only on a full file system (TELVAR_FULL_DISK names a folder on one, with saved/trace.txt
// written before it filled up): tests/gui/full_disk_test.sh sets it up in a namespace of its own.
TEST_F(TraceWindowGui, OnAFullDiskSaveAsTellsTheUserAndLeavesNoTruncatedFile) {
  const QString full = qEnvironmentVariable("TELVAR_FULL_DISK");
  if (full.isEmpty()) GTEST_SKIP() << "needs tests/gui/full_disk_test.sh";
  for (int i = 0; i < 200; ++i)
    Transmit(std::string("\xEE\xB0\x00\x00\x10", 5), std::vector<std::uint8_t>(18, 0x41));
  ui::TraceWindow window(trace);
  const QDir folder(full);
  const QByteArray before = "earlier trace\n";

  const struct {
    QString path;
    bool existed;
  } cases[] = {{folder.filePath("new-trace.txt"), false},
               {folder.filePath("saved/trace.txt"), true}};
  for (const auto& c : cases) {
    testing::MessageRecorder boxes;
    EXPECT_FALSE(window.SaveTo(c.path)) << c.path.toStdString();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(
        boxes.boxes[0].text.toStdString(),
        "The PC/SC trace was not saved to " + c.path.toStdString() + ": No space left on device.");
    EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::Critical);
    QFile file(c.path);
    EXPECT_EQ(file.exists(), c.existed) << c.path.toStdString();
    if (c.existed) {
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), before) << "the earlier file stays as it was";
    }
  }
  // No temporary file is left behind either.
  EXPECT_EQ(QDir(folder.filePath("saved")).entryList(QDir::Files), QStringList({"trace.txt"}));
  EXPECT_FALSE(QDir(full).entryList(QDir::Files).join(' ').contains("trace"));
}

TEST_F(TraceWindowGui, OpensFromTheViewMenuAndFromTheReaderWindow) {
  testing::MessageRecorder boxes;
  TELVAR window(traced, card, exchange, PinDefaults{}, &trace);
  window.SetEndProgram([] {});
  QAction* menu = window.findChild<QAction*>("mTrace");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->shortcut(), QKeySequence("Ctrl+T"));
  menu->trigger();
  auto* shown = window.findChild<ui::TraceWindow*>("TraceWindow");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());

  // From the modal reader window the trace window belongs to it, so it stays usable.
  PCSCFrm readers(traced, card, &window, &trace);
  QPushButton* button = readers.findChild<QPushButton*>("BtnTrace");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "&Trace...");
  testing::WhenModal([&](QWidget* modal) {
    button->click();
    EXPECT_EQ(readers.findChild<ui::TraceWindow*>("TraceWindow"), shown);
    EXPECT_FALSE(QApplication::activeModalWidget() == shown);
    modal->findChild<QPushButton*>("Command1")->click();
  });
  readers.exec();
  shown->close();
}

}  // namespace
}  // namespace telvar
