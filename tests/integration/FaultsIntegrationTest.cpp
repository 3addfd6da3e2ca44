// The program under faults of the service, the reader and the card, on private pcscds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "panel/ByteTextEdit.h"
#include "panel/TELVAR.h"
#include "readers/PCSCFrm.h"
#include "readers/Reports.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using testing::PrivatePcscd;
using ::testing::StartsWith;

// The card panel window and the connect flow on the real service.
class Session {
 public:
  // Builds the window over the members it references. Members are constructed in declaration
  // order, so `pcsc`, `card` and `exchange` already exist when `window` takes them. The ending is
  // set to do nothing, so code that ends the program leaves the test running.
  Session() : window(pcsc, card, exchange) {
    window.SetEndProgram([] {});
    // Select File then targets the first listed file, index 0.
    window.findChildren<QRadioButton*>("Option1")[0]->setChecked(true);  // as the load does
  }

  // Connects through the recording view with `reader` as the text of its reader box. The call's
  // result comes back from `card.LastResult`, where 0 means connected, as every assertion on it
  // expects.
  PcscResult Connect(const std::string& reader) {
    view.readerBoxText = reader;
    ConnectCard(pcsc, card, view);
    return card.LastResult;
  }

  // Clears the recorder before the click, so the returned texts are only the boxes this click
  // showed.
  QStringList Click(const char* name) {
    boxes.boxes.clear();
    window.findChild<QPushButton*>(name)->click();
    return boxes.Texts();
  }

  SystemPcsc pcsc;
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  testing::RecordingReaderView view;
  // Declared last, after everything its constructor is given.
  TELVAR window;
};

// The private pcscd is created but not started, so the load's first connection fails. The handler
// closes the reader window with Command1, and the load then shows its three boxes and ends the
// program exactly once.
TEST(FaultsIntegration, AServiceNotRunningAtStartEndsInNoReaderFound) {
  PrivatePcscd daemon({}, /*startNow=*/false);
  SystemPcsc pcsc;
  Module1 card;
  DECLARE exchange;
  testing::MessageRecorder boxes;
  TELVAR window(pcsc, card, exchange);
  int endings = 0;
  window.SetEndProgram([&] { ++endings; });
  // Without this click the modal reader window would block `Load`.
  testing::WhenModal(
      [](QWidget* readers) { readers->findChild<QPushButton*>("Command1")->click(); });
  window.Load();
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Cannot establish connection", "ReturnCode(ESTACON):  8010001D",
                         "No reader found. Software will now exit"}));
  EXPECT_EQ(endings, 1);
}

// One Session spans the stop and the restart, so the last steps prove that the same objects
// recover without being rebuilt.
TEST(FaultsIntegration, AServiceThatStopsFailsEveryCommandAndConnectWorksWhenItReturns) {
  PrivatePcscd daemon;
  ASSERT_TRUE(daemon.Running());
  Session s;
  ASSERT_EQ(s.Connect(PrivatePcscd::ReaderName(1)), 0u);
  ASSERT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));

  // With the service gone, Select File, Read Bin, Write Bin and Verify Pin each show one box. That
  // makes four texts, and each must start with the command-failure text.
  daemon.Stop();
  QStringList shown;
  for (const char* command : {"Cmd_SelectFile", "Cmd_ReadBin", "Cmd_WriteBin"})
    shown << s.Click(command);
  // Verify Pin opens a PIN dialog. It is answered with "8059" so the click returns instead of
  // waiting on input.
  testing::AnswerPinDialogs({QString("8059")});
  shown << s.Click("Cmd_VerifyPin");
  ASSERT_EQ(shown.size(), 4);
  for (const QString& text : shown)
    EXPECT_THAT(text.toStdString(), StartsWith("Card command failed: "));

  // Cleared so that the count of ten below holds only what `GetAttributes` added with the service
  // down.
  s.view.messages.clear();
  GetAttributes(s.pcsc, s.card, s.view);
  EXPECT_EQ(s.view.messages.size(), 10u);
  GetVersion(s.pcsc, s.card, s.view);
  EXPECT_THAT(s.view.messages.back().text, StartsWith("SCardControl failed with  : "));
  // A connect during the stop must fail and leave the connection text in the message area.
  EXPECT_NE(s.Connect(PrivatePcscd::ReaderName(1)), 0u);
  EXPECT_THAT(s.view.messageText,
              StartsWith("Cannot establish connection\r\nReturnCode(ESTACON):  "));

  // The restart must succeed before the reconnect is tried. The streamed message text shows why a
  // failing connect failed.
  ASSERT_TRUE(daemon.Start());
  EXPECT_EQ(s.Connect(PrivatePcscd::ReaderName(1)), 0u) << s.view.messageText;
  EXPECT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
}

// Reader 0 is used here. `WaitForCard` makes the commands run only once the removal, and later the
// insertion, have been seen.
TEST(FaultsIntegration, ACardRemovedDuringASequenceAndPutBack) {
  PrivatePcscd daemon;
  Session s;
  ASSERT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), 0u);
  ASSERT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  ASSERT_EQ(s.Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
  ASSERT_TRUE(daemon.Fault(0, "remove"));
  ASSERT_TRUE(daemon.WaitForCard(0, /*present=*/false));
  for (const char* command : {"Cmd_ReadBin", "Cmd_WriteBin", "Cmd_SelectFile"}) {
    const QStringList shown = s.Click(command);
    ASSERT_EQ(shown.size(), 1) << command;
    EXPECT_THAT(shown[0].toStdString(), StartsWith("Card command failed: ")) << command;
  }
  ASSERT_TRUE(daemon.Fault(0, "insert"));
  ASSERT_TRUE(daemon.WaitForCard(0, /*present=*/true));
  // After the card is put back, the test connects again before any command. Commands alone are not
  // expected to recover here.
  ASSERT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), 0u);
  EXPECT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  EXPECT_EQ(s.Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
}

// Repeats Connect 500 times on one Session. Each failure names its round and the message text, and
// a command must still work afterwards.
TEST(FaultsIntegration, FiveHundredConnectsInARowKeepWorking) {
  PrivatePcscd daemon;
  Session s;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), 0u)
        << "connect " << i << ": " << s.view.messageText;
  }
  EXPECT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
}

// Sixteen readers of one kind of name on a private pcscd, listed by the reader window.
struct SixteenReaders {
  // Passes `--readers 16` and the name kind to pcscd. The load runs only if the daemon started;
  // otherwise the combo stays empty and the test's `Running` assertion reports the cause.
  explicit SixteenReaders(const char* names)
      : daemon({"--readers", "16", names}), window(pcsc, card) {
    if (daemon.Running()) window.Load();
    // Looked up after the load, which is what fills the list.
    combo = window.findChild<QComboBox*>("ReaderListCombo");
  }

  PrivatePcscd daemon;  // first: the process's first PC/SC call must find it
  SystemPcsc pcsc;
  Module1 card;
  testing::MessageRecorder boxes;
  // Constructed after `pcsc` and `card`, which it is given.
  PCSCFrm window;
  QComboBox* combo;
};

TEST(FaultsIntegration, SixteenReadersWithLongNamesAreAllListed) {
  SixteenReaders readers("--long-names");
  ASSERT_TRUE(readers.daemon.Running());
  QComboBox* combo = readers.combo;
  ASSERT_EQ(combo->count(), 16);
  // The reader list is longer than 255 bytes here, so any length held in a single byte would be
  // too small.
  EXPECT_GT(readers.card.ReaderListLength, 255u);
  // pcscd reads its reader.conf folder in no particular order.
  QStringList names;
  for (int i = 0; i < 16; ++i) names << combo->itemText(i);
  for (int i = 0; i < 16; ++i) {
    // Each index must match exactly one name. The pattern "#1 ---" does not match "#11 ---",
    // because a digit follows the first "1" there, not a space.
    EXPECT_EQ(names.filter(QStringLiteral("#%1 ---").arg(i)).size(), 1) << i;
  }
  // Connects to the last item. The expected protocol comes from the item's own name: " T1 " means
  // T=1, anything else T=0.
  combo->setCurrentIndex(15);
  readers.window.findChild<QPushButton*>("CardConnect")->click();
  const bool t1 = combo->itemText(15).contains(QStringLiteral(" T1 "));
  EXPECT_THAT(readers.window.messageText(),
              HasSubstr(t1 ? "Active Protocol  : T=1 " : "Active Protocol  : T=0 "));
}

// pcscd hands reader names over as bytes: it cuts a long one at 121 bytes, often inside a
// character, and a driver may name its reader in Latin-1. Every such reader is listed with its
// bytes visible and connects when picked from the list.
TEST(FaultsIntegration, SixteenReadersWhoseNamesAreNotUtf8AllConnect) {
  SixteenReaders readers("--odd-names");
  ASSERT_TRUE(readers.daemon.Running());
  QComboBox* combo = readers.combo;
  ASSERT_EQ(combo->count(), 16);
  int latin1 = 0, cut = 0;
  for (int i = 0; i < 16; ++i) {
    const QString shown = combo->itemText(i);
    SCOPED_TRACE(shown.toStdString());
    // Neither a replacement character nor '?' may appear. Bytes that are not valid text must show
    // as escapes.
    EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
    EXPECT_FALSE(shown.contains(QLatin1Char('?')));
    // A Latin-1 name shows its umlaut byte as the escape text "\xE4".
    if (shown.startsWith(QStringLiteral("TELVAR Leseger\\xE4t T0 #"))) ++latin1;
    // A name cut inside a character shows the whole character before the cut as itself and the
    // leftover bytes as escapes.
    if (shown.contains(QString::fromUtf8("\u20AC\\xE2\\x82 "))) ++cut;

    combo->setCurrentIndex(i);
    // Accepts the connect-options dialog with Return, so the click below does not block.
    testing::WhenModal([](QWidget* form) {
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(form, &enter);
    });
    readers.window.findChild<QPushButton*>("CardConnect")->click();
    // A successful connect shows no box. Any box texts are printed if one appears.
    EXPECT_TRUE(readers.boxes.boxes.empty()) << readers.boxes.Texts().join(' ').toStdString();
    EXPECT_NE(readers.card.hCard, 0u);
    const bool t1 = shown.contains(QStringLiteral(" T1 "));
    EXPECT_THAT(readers.window.messageText(),
                HasSubstr(t1 ? "Active Protocol  : T=1 " : "Active Protocol  : T=0 "));
    // Cleared so that each round judges only its own boxes.
    readers.boxes.boxes.clear();
  }
  // Of the sixteen readers, eight are Latin-1 names and eight are cut names.
  EXPECT_EQ(latin1, 8);
  EXPECT_EQ(cut, 8);
}

// One program on the card: its own connection, card panel and trace.
class Program {
 public:
  // Wraps the system PC/SC in `traced`, so every call this program makes lands in its own `trace`.
  // The member order keeps `system` and `trace` built before `traced`, and `traced` before
  // `window`.
  Program() : traced(system, trace), window(traced, card, exchange) {
    window.SetEndProgram([] {});
  }

  PcscResult Connect(int reader) {
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    // Connects through the tracing layer, so the connect calls are traced too.
    ConnectCard(traced, card, view);
    return card.LastResult;
  }

  // Clicks a button; the boxes it shows go to the test's one recorder.
  void Click(const char* name) { window.findChild<QPushButton*>(name)->click(); }
  void SelectFile(int index) {
    // Clicks the radio button at `index` among the Option1 buttons, then sends Select File.
    window.findChildren<QRadioButton*>("Option1")[index]->click();
    Click("Cmd_SelectFile");
  }
  // HScroll1 sets the offset and HScroll2 the length of the next read or write.
  void SetSliders(int offset, int length) {
    window.findChild<QScrollBar*>("HScroll1")->setValue(offset);
    window.findChild<QScrollBar*>("HScroll2")->setValue(length);
  }
  QString Data() { return window.findChild<ByteTextEdit*>("Text2")->text(); }
  void SetData(const QString& text) {
    window.findChild<ByteTextEdit*>("Text2")->setPlainText(text);
  }

  SystemPcsc system;
  PcscTrace trace;
  TracingPcsc traced;
  Module1 card;
  DECLARE exchange;
  testing::RecordingReaderView view;
  TELVAR window;
};

// The selected file belongs to the card, not to the connection: with two programs on one card,
// each one's reads and writes go to the file it selected, whatever the other selected since.
TEST(FaultsIntegration, TwoProgramsOnOneCardEachWriteIntoTheirOwnFile) {
  PrivatePcscd daemon;
  // Two programs on reader 0, each with its own connection, window and trace.
  Program a, b;
  testing::MessageRecorder boxes;  // after the programs: the one hook in use
  ASSERT_EQ(a.Connect(0), 0u) << a.view.messageText;
  ASSERT_EQ(b.Connect(0), 0u) << b.view.messageText;

  testing::AnswerPinDialogs({QString("8059")});
  b.Click("Cmd_VerifyPin");  // 9F 00 takes writes once CHV 1 is verified
  a.SelectFile(4);           // 9F 04
  b.SelectFile(0);           // 9F 00
  a.SetSliders(1, 4);
  b.SetSliders(1, 4);
  a.SetData("AAAA");
  a.Click("Cmd_WriteBin");
  b.SetData("BBBB");
  b.Click("Cmd_WriteBin");
  a.Click("Cmd_ReadBin");
  b.Click("Cmd_ReadBin");
  // Seven boxes are expected: Verify Pin's "Response OK - 90 0", then one each for two selects,
  // two writes and two reads.
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Response OK - 90 0", "Response 90 0", "Response 90 0", "Response 90 0",
                         "Response 90 0", "Response 90 0", "Response 90 0"}));
  // Reads return 4 bytes at offset 1, so only the first four characters are compared.
  EXPECT_EQ(a.Data().left(4), "AAAA");
  EXPECT_EQ(b.Data().left(4), "BBBB");

  // A third program, alone on the card now, finds each write in its file.
  b.window.close();
  // Program `c` connects after `b`'s window is closed, and reads at offset 1 with length 4, like
  // the writes.
  Program c;
  ASSERT_EQ(c.Connect(0), 0u) << c.view.messageText;
  c.SetSliders(1, 4);
  for (const auto& [file, expected] : {std::pair{4, "AAAA"}, std::pair{0, "BBBB"}}) {
    c.SelectFile(file);
    c.Click("Cmd_ReadBin");
    EXPECT_EQ(c.Data().left(4), expected) << file;
  }

  // The trace shows the file selected again inside the transaction before each command.
  EXPECT_THAT(ScriptorScript(a.trace),
              HasSubstr("EE A4 00 00 02 9F 04\n# < 90 00 : Normal processing\n"
                        "EE D6 00 01 04 41 41 41 41\n"));
  // In `a`'s trace, the re-select of 9F 04 and the read sit inside one Begin/End transaction pair.
  // For the read, P1 P2 00 01 is offset 1 and Le 04 is length 4.
  EXPECT_THAT(FormatTrace(a.trace),
              ::testing::ContainsRegex("SCardBeginTransaction .*\n[0-9:.]+  "
                                       "SCardTransmit .*\n> EE A4 00 00 02 9F 04\n.*\n[0-9:.]+  "
                                       "SCardTransmit .*\n> EE B0 00 01 04\n.*\n[0-9:.]+  "
                                       "SCardEndTransaction "));
}

// Reader 1. The fault "short 1", then "short 0", each makes one Read Bin fail with one box. A 1500
// ms delay must still end in success.
TEST(FaultsIntegration, ShortAndSlowAnswers) {
  PrivatePcscd daemon;
  Session s;
  ASSERT_EQ(s.Connect(PrivatePcscd::ReaderName(1)), 0u);
  ASSERT_EQ(s.Click("Cmd_SelectFile"), QStringList({"Response 90 0"}));
  for (const char* length : {"1", "0"}) {
    ASSERT_TRUE(daemon.Fault(1, std::string("short ") + length));
    const QStringList shown = s.Click("Cmd_ReadBin");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_THAT(shown[0].toStdString(), StartsWith("Card command failed: ")) << length;
  }
  ASSERT_TRUE(daemon.Fault(1, "delay 1500"));
  EXPECT_EQ(s.Click("Cmd_ReadBin"), QStringList({"Response 90 0"}));
}

// A second PC/SC user connects to reader 0 exclusively before the Session exists.
TEST(FaultsIntegration, AnotherProgramHoldingTheCardExclusively) {
  PrivatePcscd daemon;
  SystemPcsc other;
  PcscHandle context = 0, handle = 0;
  std::uint32_t protocol = 0;
  ASSERT_EQ(other.EstablishContext(pcsc::kScopeUser, context), 0u);
  ASSERT_EQ(other.Connect(context, PrivatePcscd::ReaderName(0), pcsc::kShareExclusive,
                          pcsc::kProtocolT0OrT1, handle, protocol),
            0u);
  Session s;
  // The Session's connect must return the sharing violation and show the full connect message.
  EXPECT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), pcsc::kSharingViolation);
  EXPECT_EQ(
      s.view.messageText,
      "Please ensure Simcard is inserted the correct way CardConnect: Scard Sharing Violation");
  // Once the other user leaves the card, the same Session connects; the other context is released
  // last.
  other.Disconnect(handle, pcsc::kLeaveCard);
  EXPECT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), 0u);
  other.ReleaseContext(context);
}

// The names tried are 10000 'R's, a UTF-8 name with non-ASCII characters, and a name close to a
// listed one. Each must fail with no card handle and tell the user something. A real reader must
// still connect afterwards.
TEST(FaultsIntegration, BadReaderNamesAreRefusedWithoutHarm) {
  PrivatePcscd daemon;
  Session s;
  const std::string names[] = {std::string(10000, 'R'), "Leseger\xC3\xA4t \xE2\x82\xAC 00 00",
                               "TELVAR Virtual Reader T0 00 0"};
  for (const std::string& name : names) {
    s.view.messages.clear();
    s.view.messageText.clear();
    EXPECT_NE(s.Connect(name), 0u);
    EXPECT_EQ(s.card.hCard, 0u);
    EXPECT_TRUE(!s.view.messages.empty() || !s.view.messageText.empty()) << "the user is told";
  }
  EXPECT_EQ(s.Connect(PrivatePcscd::ReaderName(0)), 0u);
}

}  // namespace
}  // namespace telvar
