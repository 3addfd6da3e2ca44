// The APDU Console with its real widgets, over the fake PC/SC: names and keyboard, Enter and
// Send, bad hex refused with its column, Up and Down, the log saved, the View menu's Ctrl+K.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "console/ApduConsoleWindow.h"
#include "panel/TELVAR.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::Answer;
using testing::FakePcsc;
using ::testing::HasSubstr;
using testing::Hex;
using ::testing::Not;

// A fake PC/SC and a card shared by each test's console window.
class ApduConsoleGui : public ::testing::Test {
 protected:
  ApduConsoleGui() {
    card.hCard = 0x55;
    card.ActiveProtocol = 2;
    // Any Transmit with no queued reply is answered with 90 00.
    fake.SetDefault("Transmit", Answer("90 00"));
  }
  QLineEdit* Edit(ui::ApduConsoleWindow& window) {
    return window.findChild<QLineEdit*>("ApduEdit");
  }
  // Gathers the bytes of each recorded Transmit, in call order. Other calls, such as Reconnect,
  // are left out.
  std::vector<std::vector<std::uint8_t>> Sent() const {
    std::vector<std::vector<std::uint8_t>> sent;
    for (const auto& call : fake.calls)
      if (call.function == "Transmit") sent.push_back(call.bytes);
    return sent;
  }

  FakePcsc fake;
  Module1 card;
};

TEST_F(ApduConsoleGui, EveryControlHasANameAndTheKeyboardReachesIt) {
  ui::ApduConsoleWindow window(fake, card);
  EXPECT_EQ(window.windowTitle(), "APDU Console");
  EXPECT_FALSE(window.isModal());
  window.show();
  // Widgets named by a label through its buddy.
  std::set<QWidget*> buddies;
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->buddy() != nullptr) buddies.insert(label->buddy());
  const char* controls[] = {"ApduEdit",         "SendButton",  "RunScriptButton",
                            "StopOnErrorCheck", "LogText",     "SaveLogButton",
                            "ClearLogButton",   "CloseButton", "StatusLabel"};
  for (const char* name : controls) {
    auto* widget = window.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    auto* button = qobject_cast<QAbstractButton*>(widget);
    // A control counts as named by its button text, a buddy label, or an accessible name.
    // StatusLabel must be named but is not expected among the Tab stops.
    const bool named = (button != nullptr && !button->text().isEmpty()) || buddies.count(widget) ||
                       !widget->accessibleName().isEmpty();
    EXPECT_TRUE(named) << name;
  }
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  Edit(window)->setFocus();
  std::set<QString> reached;
  // Twenty presses are more than the eight Tab stops, so every stop in the cycle is reached
  // whichever one Tab begins from.
  for (int i = 0; i < 20; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << i;
    reached.insert(focus->objectName());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  for (const char* name : {"ApduEdit", "SendButton", "RunScriptButton", "StopOnErrorCheck",
                           "LogText", "SaveLogButton", "ClearLogButton", "CloseButton"}) {
    EXPECT_TRUE(reached.count(name)) << name;
  }
}

TEST_F(ApduConsoleGui, EnterSendsBadHexIsRefusedAndUpAndDownRecall) {
  ui::ApduConsoleWindow window(fake, card);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QLineEdit* edit = Edit(window);
  edit->setFocus();

  QTest::keyClicks(edit, "EE A4 00 00 02 9G 03");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(Sent().empty());
  // The column counts from 1 and includes the spaces: "EE A4 00 00 02 9" takes 16 characters, so
  // the 'G' is the 17th.
  EXPECT_EQ(window.StatusText(), "Not sent: Column 17: 'G' is not a hex digit.");
  EXPECT_EQ(edit->text(), "EE A4 00 00 02 9G 03");  // kept to be mended

  edit->clear();
  fake.Queue("Transmit", Answer("90 00"));
  QTest::keyClicks(edit, "EE A4 00 00 02 9F 03");
  QTest::keyClick(edit, Qt::Key_Return);
  fake.Queue("Transmit", Answer("36 32 90 00"));
  // Typed in lower case without spaces, it is sent as EE B0 00 00 02. The history keeps it as
  // typed, as the Up key shows below.
  QTest::keyClicks(edit, "eeb0000002");
  QTest::mouseClick(window.findChild<QPushButton*>("SendButton"), Qt::LeftButton);
  EXPECT_THAT(Sent(), ::testing::ElementsAre(Hex("EE A4 00 00 02 9F 03"), Hex("EE B0 00 00 02")));
  EXPECT_EQ(edit->text(), "");
  EXPECT_THAT(window.LogText().toStdString(), HasSubstr("  > EE B0 00 00 02\n"));
  EXPECT_THAT(window.LogText().toStdString(), HasSubstr("  < 36 32 90 00  (Normal processing)"));

  // A PIN command goes out whole, shows masked, and is not recalled.
  QTest::keyClicks(edit, "EE 20 00 01 08 38 30 35 39 FF FF FF FF");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(Sent().back(), Hex("EE 20 00 01 08 38 30 35 39 FF FF FF FF"));
  EXPECT_THAT(window.LogText().toStdString(),
              HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(window.LogText().toStdString(), Not(HasSubstr("38 30 35 39")));

  // Up steps back from the newest command, skipping the PIN command, and stays on the oldest. Down
  // steps forward, and going past the newest leaves the box empty.
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->text(), "eeb0000002");
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->text(), "EE A4 00 00 02 9F 03");
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->text(), "EE A4 00 00 02 9F 03");
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(edit->text(), "eeb0000002");
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(edit->text(), "");
}

TEST_F(ApduConsoleGui, ScriptsRunAndTheLogIsSaved) {
  QTemporaryDir folder;
  const QString script = folder.filePath("script.txt");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("# two commands\nreset\nEE A4 00 00 02 9F 09\nEE B0 00 00 01\n");
  file.close();
  ui::ApduConsoleWindow window(fake, card);
  fake.Queue("Transmit", Answer("94 04"));
  window.findChild<QCheckBox*>("StopOnErrorCheck")->setChecked(true);
  window.RunScriptFile(script);
  EXPECT_EQ(window.StatusText(), "The script stopped at line 3.");
  EXPECT_EQ(fake.Count("Reconnect"), 1);
  EXPECT_EQ(Sent().size(), 1u);

  window.findChild<QCheckBox*>("StopOnErrorCheck")->setChecked(false);
  fake.Queue("Transmit", Answer("94 04"));
  // Unchecked, the run goes on past 94 04. The reset and both commands make 3 steps, and Sent
  // grows from 1 to 3.
  window.RunScriptFile(script);
  EXPECT_EQ(window.StatusText(), "The script ran to its end (3 steps).");
  EXPECT_EQ(Sent().size(), 3u);

  file.open(QIODevice::WriteOnly);
  // Opening the file again rewrites it. "EE B0 00 0" has 7 hex digits, so the whole script is
  // refused before anything is sent and Sent stays at 3.
  file.write("EE B0 00 00 01\nEE B0 00 0\n");
  file.close();
  window.RunScriptFile(script);
  EXPECT_EQ(window.StatusText(),
            "Line 2: An odd number of hex digits (7): the last byte is incomplete. Nothing was "
            "sent.");
  EXPECT_EQ(Sent().size(), 3u);

  const QString saved = folder.filePath("log.txt");
  ASSERT_TRUE(window.SaveLogTo(saved));
  QFile log(saved);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The saved file is the log text with one newline added at its end.
  EXPECT_EQ(QString::fromUtf8(log.readAll()), window.LogText() + "\n");
  EXPECT_THAT(window.LogText().toStdString(), HasSubstr("< 94 04  (File ID not found)"));
  EXPECT_FALSE(window.SaveLogTo(folder.filePath("no/such/folder/log.txt")));
}

TEST_F(ApduConsoleGui, OpensFromTheViewMenuWithCtrlKAndKeepsItsLog) {
  DECLARE exchange;
  TELVAR main(fake, card, exchange);
  main.SetEndProgram([] {});
  QAction* item = main.findChild<QAction*>("mApduConsole");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "APDU Console...");
  EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+K"));
  item->trigger();
  auto* shown = main.findChild<ui::ApduConsoleWindow*>("ApduConsoleWindow");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  Edit(*shown)->setText("EE B0 00 00 01");
  shown->SendTyped();
  shown->close();
  // The window closed above is shown again rather than built anew: one child remains, its log and
  // history intact.
  item->trigger();  // the same window, its log and history kept
  EXPECT_EQ(main.findChildren<ui::ApduConsoleWindow*>().size(), 1u);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_THAT(shown->LogText().toStdString(), HasSubstr("> EE B0 00 00 01"));
  QTest::keyClick(Edit(*shown), Qt::Key_Up);
  EXPECT_EQ(Edit(*shown)->text(), "EE B0 00 00 01");
  shown->close();
}

}  // namespace
}  // namespace telvar
