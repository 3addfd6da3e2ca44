// The program's main flow from the keyboard alone, on the virtual readers of a private pcscd:
// every step is a key pressed on the focused control, every message box is answered with Space.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextEdit>

#include "card/SystemPcsc.h"
#include "panel/TELVAR.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/KeyboardHelpers.h"
#include "tests/support/PrivatePcscd.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using testing::FocusName;
using testing::Press;
using testing::PrivatePcscd;
using testing::TabTo;
using testing::Type;

// The last command sent to the card.
std::vector<std::uint8_t> LastCommand(const PcscTrace& trace) {
  for (auto entry = trace.Entries().rbegin(); entry != trace.Entries().rend(); ++entry) {
    if (entry->call == "SCardTransmit") return entry->sent;
  }
  return {};
}

TEST(KeyboardWalk, PicksAReaderConnectsSelectsAFileWritesAndReadsWithKeysAlone) {
  PrivatePcscd daemon;
  ASSERT_TRUE(daemon.Running());
  SystemPcsc system;
  PcscTrace trace;
  TracingPcsc pcsc(system, trace);
  Module1 card;
  DECLARE exchange;
  testing::WindowManagerStandIn windowManager;
  testing::KeyboardBoxAnswerer boxes;
  TELVAR window(pcsc, card, exchange, PinDefaults(), &trace);
  window.SetEndProgram([] {});

  // The reader window: the second reader, Card Connect (its options dialog closes by itself),
  // then Close.
  QString connectReport;
  bool readerStepsDone = false;
  testing::WhenModal([&](QWidget* readers) {
    // Whatever fails, the window closes, so that the load goes on to report it.
    const auto closeAnyway = qScopeGuard([readers] { readers->close(); });
    ASSERT_TRUE(QTest::qWaitForWindowActive(readers));
    ASSERT_EQ(FocusName(), "ReaderListCombo");
    ASSERT_TRUE(Press(Qt::Key_Down));
    ASSERT_TRUE(TabTo("CardConnect"));
    ASSERT_TRUE(Press(Qt::Key_Space));
    ASSERT_TRUE(QTest::qWaitForWindowActive(readers)) << "back from the options dialog";
    connectReport = readers->findChild<QTextEdit*>("Message")->toPlainText();
    ASSERT_TRUE(TabTo("Command1"));
    readerStepsDone = true;
    ASSERT_TRUE(Press(Qt::Key_Space));
  });
  window.Load();
  ASSERT_TRUE(readerStepsDone);
  EXPECT_EQ(card.ReaderName, PrivatePcscd::ReaderName(1));
  EXPECT_TRUE(connectReport.contains("Active Protocol  : T=1")) << connectReport.toStdString();
  ASSERT_NE(card.hCard, 0u);

  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // File 9F 04: into the options, Right four times, back to Select File.
  ASSERT_TRUE(TabTo("Option1"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Press(Qt::Key_Right));
  EXPECT_TRUE(window.findChildren<QRadioButton*>("Option1")[4]->isChecked());
  ASSERT_TRUE(TabTo("Cmd_SelectFile", false));
  ASSERT_TRUE(Press(Qt::Key_Space));
  EXPECT_EQ(LastCommand(trace),
            (std::vector<std::uint8_t>{0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04}));
  ASSERT_TRUE(Press(Qt::Key_Tab));
  EXPECT_EQ(QApplication::focusWidget(), window.findChildren<QRadioButton*>("Option1")[4])
      << "Tab comes back to the checked option";

  // Offset 0x0D: Home, a page on, two steps on. Length 0x10: a page on, five steps on.
  const QString text = QStringLiteral("Keys alone work!");
  ASSERT_TRUE(TabTo("HScroll1"));
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Right})
    ASSERT_TRUE(Press(key));
  ASSERT_TRUE(TabTo("HScroll2"));
  for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                      Qt::Key_Right})
    ASSERT_TRUE(Press(key));
  EXPECT_EQ(window.findChild<QLabel*>("Label3")->text(), "000D");
  EXPECT_EQ(window.findChild<QLabel*>("Label4")->text(), "0010");

  // Write the text typed into the data field, clear the field, read it back.
  auto* data = window.findChild<QPlainTextEdit*>("Text2");
  ASSERT_TRUE(TabTo("Text2"));
  ASSERT_TRUE(Type(text));
  ASSERT_TRUE(TabTo("Cmd_WriteBin", false));
  ASSERT_TRUE(Press(Qt::Key_Space));
  ASSERT_TRUE(TabTo("Command1", false));
  ASSERT_TRUE(Press(Qt::Key_Space));
  EXPECT_EQ(data->toPlainText(), "");
  ASSERT_TRUE(TabTo("Cmd_ReadBin", false));
  ASSERT_TRUE(Press(Qt::Key_Space));
  EXPECT_EQ(LastCommand(trace), (std::vector<std::uint8_t>{0xEE, 0xB0, 0x00, 0x0D, 0x10}));
  EXPECT_TRUE(data->toPlainText().startsWith(text)) << data->toPlainText().toStdString();

  EXPECT_EQ(boxes.texts, QStringList({"Response 90 0", "Response 90 0", "Response 90 0"}));
}

}  // namespace
}  // namespace telvar
