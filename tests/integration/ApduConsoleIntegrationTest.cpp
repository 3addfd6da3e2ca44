// The APDU Console on the virtual TELVAR card in a private pcscd: a typed command reaches the
// card (pcscd's own log shows it), a PIN command is masked in the console's log and the trace
// while the card gets it whole, Up recalls, and a script with a reset runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "card/Connect.h"
#include "card/SystemPcsc.h"
#include "console/ApduConsoleWindow.h"
#include "sim/TelvarCard.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PrivatePcscd;

class ApduConsoleIntegration : public ::testing::Test {
 protected:
  ApduConsoleIntegration() : pcsc(platform, trace) {}

  void Connect(int reader) {
    testing::RecordingReaderView view;
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u);
  }

  void Type(ui::ApduConsoleWindow& window, const char* command) {
    QLineEdit* edit = window.findChild<QLineEdit*>("ApduEdit");
    edit->setText(QString::fromLatin1(command));
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // pcscd runs with --debug --apdu: every command it passes to the reader is in its log.
  std::string DaemonLog() const {
    return sim::ReadWholeFile(daemon.Folder() + "/pcscd.log").value_or("");
  }

  PrivatePcscd daemon;
  SystemPcsc platform;
  PcscTrace trace;
  TracingPcsc pcsc;
  Module1 card;
};

TEST_F(ApduConsoleIntegration, TypedCommandsReachTheCardAndPinsStayMasked) {
  Connect(1);
  ui::ApduConsoleWindow window(pcsc, card);
  Type(window, "EE A4 00 00 02 9F 03");
  Type(window, "EEB000100A");
  EXPECT_THAT(window.LogText().toStdString(),
              HasSubstr("< 32 30 30 37 2D 30 34 2D 32 34 90 00  (Normal processing)"));
  // pcscd logs the APDUs it passes on; polled, as it writes its log on its own time.
  for (int i = 0; i < 100 && DaemonLog().find("EE B0 00 10 0A") == std::string::npos; ++i)
    QTest::qWait(50);
  EXPECT_THAT(DaemonLog(), HasSubstr("EE B0 00 10 0A"));

  Type(window, "EE 20 00 01 08 38 30 35 39 FF FF FF FF");
  EXPECT_THAT(window.LogText().toStdString(),
              HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(window.LogText().toStdString(), HasSubstr("< 90 00  (Normal processing)"));
  EXPECT_THAT(window.LogText().toStdString(), Not(HasSubstr("38 30 35 39")));
  EXPECT_THAT(FormatTrace(trace), HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(FormatTrace(trace), Not(HasSubstr("38 30 35 39")));
  // The card got the PIN: CHV 1 is granted, so 9F 01 reads.
  Type(window, "EE A4 00 00 02 9F 01");
  Type(window, "EE B0 00 00 01");
  EXPECT_THAT(window.LogText().toStdString(), Not(HasSubstr("98 04")));

  // Up recalls the last command that was no PIN command.
  QLineEdit* edit = window.findChild<QLineEdit*>("ApduEdit");
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->text(), "EE B0 00 00 01");

  // TELVAR_SCREENSHOT_DIR=folder keeps a picture of the window for a person to look at.
  if (const char* shots = std::getenv("TELVAR_SCREENSHOT_DIR")) {
    window.show();
    EXPECT_TRUE(window.grab().save(QDir(shots).filePath("apdu-console.png")));
  }
}

TEST_F(ApduConsoleIntegration, AScriptRunsWithItsReset) {
  Connect(0);
  QTemporaryDir folder;
  const QString path = folder.filePath("script.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Verified CHV 1, then a reset: the grant is gone, so 9F 01 is refused after it.
  file.write(
      "EE 20 00 01 08 38 30 35 39 FF FF FF FF\n"
      "reset\n"
      "EE A4 00 00 02 9F 01\n"
      "EE B0 00 00 01\n"
      "EE A4 00 00 02 9F 03\n");
  file.close();
  ui::ApduConsoleWindow window(pcsc, card);
  window.RunScriptFile(path);
  EXPECT_EQ(window.StatusText(), "The script ran to its end (5 steps).");
  const std::string log = window.LogText().toStdString();
  EXPECT_THAT(log, HasSubstr("reset: the card was reset and reconnected."));
  EXPECT_THAT(log, HasSubstr("< 98 04  (Access condition not fulfilled"));
  EXPECT_THAT(log, Not(HasSubstr("38 30 35 39")));
}

}  // namespace
}  // namespace telvar
