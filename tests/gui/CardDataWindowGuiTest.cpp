// The Card Data window with its real widgets, over the fake PC/SC.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <set>

#include "data/CardDataWindow.h"
#include "panel/TELVAR.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;

// Path to the sample list of known ATRs that the windows search for the card's name.
// TELVAR_SOURCE_DIR is put in front, so the path does not depend on the working directory.
const std::string kFixture =
    std::string(TELVAR_SOURCE_DIR) + "/tests/unit/fixtures/smartcard_list_sample.txt";

// Each test gets a fake PC/SC whose Status call returns a fixed ATR, a card with a handle and
// protocol set, a recorder of message boxes and a temporary folder for saved and restored files.
class CardDataWindowGui : public ::testing::Test {
 protected:
  CardDataWindowGui() {
    // Unlike the default Module1 in ShowsTheAtrDecodedAndTheCardsName, which the window reports as
    // no connected card, this card has a handle and an active protocol.
    card.hCard = 0x55;
    card.ActiveProtocol = 2;
    FakeReply status;
    status.bytes = {0x3B, 0x02, 0x14, 0x50};  // in the sample list: Schlumberger Multiflex 3k
    fake.SetDefault("Status", status);
  }
  // Queues one Transmit reply. Replies are used in the order they were queued, so a test scripts
  // the card's answers in the order the window sends its APDUs.
  void Answer(std::vector<std::uint8_t> bytes) {
    FakeReply reply;
    reply.bytes = std::move(bytes);
    fake.Queue("Transmit", reply);
  }
  // The whole of a file of `size` bytes, byte i = i % 251: each chunk the select, then the read.
  std::vector<std::uint8_t> ScriptRead(std::size_t size) {
    std::vector<std::uint8_t> file(size);
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i % 251);
    // The file is split into 250-byte chunks. For 512 bytes that gives offsets 0, 250 and 500,
    // with lengths 250, 250 and 12, so six replies are queued.
    for (std::size_t offset = 0; offset < size; offset += 250) {
      Answer({0x90, 0x00});
      const std::size_t n = std::min<std::size_t>(250, size - offset);
      std::vector<std::uint8_t> answer(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                       file.begin() + static_cast<std::ptrdiff_t>(offset + n));
      // Status words 90 00 follow the data, so the window takes each chunk's read as successful.
      answer.insert(answer.end(), {0x90, 0x00});
      Answer(answer);
    }
    return file;
  }
  // Writes `content` to `name` inside the temporary folder and returns the full path, for
  // RestoreFrom to load.
  QString Write(const QString& name, const QByteArray& content) {
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
  }

  FakePcsc fake;
  Module1 card;
  // Collects the text and icon of each message box shown, so tests can check them by their index.
  testing::MessageRecorder boxes;
  // QTemporaryDir removes the folder and its files when the fixture is destroyed.
  QTemporaryDir folder;
};

TEST_F(CardDataWindowGui, EveryControlHasANameAndTheKeyboardReachesIt) {
  // The last argument lists the files searched for the card's name.
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  EXPECT_EQ(window.windowTitle(), "Card Data");
  EXPECT_FALSE(window.isModal());
  window.show();
  // Queues the select and the read for a single 64-byte chunk, so ReadAll finishes and Save As
  // becomes enabled, which puts it among the tab stops.
  ScriptRead(64);
  window.SelectFile(3);
  window.ReadAll();  // Save As is enabled from now on

  // Named by a caption, a buddy label or an accessible name.
  std::set<QWidget*> buddies;
  // Collects every widget that some label names as its buddy, as one of the three ways a control
  // can be named.
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->buddy() != nullptr) buddies.insert(label->buddy());
  const char* controls[] = {"FileCombo",    "ReadAllButton", "SaveButton", "RestoreButton",
                            "CancelButton", "ProgressBar",   "DumpText",   "AtrText",
                            "CardNameText", "CloseButton"};
  for (const char* name : controls) {
    auto* widget = window.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    auto* button = qobject_cast<QPushButton*>(widget);
    // A control counts as named if it is a button with a caption, a label's buddy, or a widget
    // with an accessible name.
    const bool named = (button != nullptr && !button->text().isEmpty()) || buddies.count(widget) ||
                       !widget->accessibleName().isEmpty();
    EXPECT_TRUE(named) << name;
  }

  // Tab goes round every enabled input (Cancel is enabled only while the card works).
  window.activateWindow();
  window.findChild<QWidget*>("FileCombo")->setFocus();
  std::set<QString> reached;
  // Twenty Tab presses are more than the eight expected stops, so focus goes round the whole chain
  // at least once.
  for (int i = 0; i < 20; ++i) {
    if (QWidget* focus = QApplication::focusWidget()) reached.insert(focus->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // ProgressBar and the disabled CancelButton are not expected among the tab stops.
  for (const char* name : {"FileCombo", "ReadAllButton", "SaveButton", "RestoreButton", "DumpText",
                           "AtrText", "CardNameText", "CloseButton"}) {
    EXPECT_TRUE(reached.count(name)) << name;
  }
}

TEST_F(CardDataWindowGui, ShowsTheAtrDecodedAndTheCardsName) {
  // The first list does not exist, yet the name is still found in kFixture, so a missing list is
  // passed over in favour of the next one.
  ui::CardDataWindow window(fake, card, nullptr, {"/nonexistent/list.txt", kFixture});
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("ATR: 3B 02 14 50"));
  // TS, the first ATR byte, is shown with its decoded meaning on an indented line under it.
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("TS  3B\n    direct convention"));
  // T0 = 02 gives two historical bytes, 14 50. They are shown as characters, with the
  // non-printable 14 as '.'.
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("characters: \".P\""));
  EXPECT_EQ(window.CardNameText(), "Schlumberger Multiflex 3k");

  // When no list file exists, the name field says the list is not installed, not that the ATR is
  // unknown.
  ui::CardDataWindow noList(fake, card, nullptr, {"/nonexistent/list.txt"});
  EXPECT_THAT(noList.CardNameText().toStdString(), HasSubstr("is not installed"));

  FakeReply other;
  other.bytes = {0x3B, 0x06, 0x54, 0x45, 0x4C, 0x56, 0x41, 0x52};
  // The queued reply is used before the default once, giving an ATR that the sample list lacks.
  fake.Queue("Status", other);
  ui::CardDataWindow unknown(fake, card, nullptr, {kFixture});
  EXPECT_EQ(unknown.CardNameText().toStdString(),
            "Not in the list of known ATRs (" + kFixture + ").");

  // A default Module1 has no card set, and the ATR field reports that no card is connected.
  Module1 disconnected;
  ui::CardDataWindow none(fake, disconnected, nullptr, {kFixture});
  EXPECT_THAT(none.AtrText().toStdString(), HasSubstr("No card is connected"));
}

TEST_F(CardDataWindowGui, ReadsAllSavesBothFormsAtomicallyAndRefusesAnIncompleteRead) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  auto* save = window.findChild<QPushButton*>("SaveButton");
  // Before any complete read, Save As is disabled and a direct SaveTo is refused with a message,
  // creating no file.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(window.SaveTo(folder.filePath("nothing.bin")));
  EXPECT_THAT(boxes.Texts().join("|").toStdString(), HasSubstr("Nothing complete was read"));
  EXPECT_FALSE(QFile::exists(folder.filePath("nothing.bin")));

  // Six replies are queued: three selects and three reads of 250, 250 and 12 bytes.
  const auto file = ScriptRead(512);
  // The status text shows that the window takes the file's 512-byte size from the TELVAR file
  // table.
  window.SelectFile(1);
  window.ReadAll();
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(window.StatusText(),
            "Read all 512 bytes of 9F 01 (its size from the TELVAR file table).");
  const QStringList lines = window.DumpText().split('\n', Qt::SkipEmptyParts);
  // 512 bytes at 16 per line give 32 dump lines.
  ASSERT_EQ(lines.size(), 32);
  // Each line holds a four-digit hex offset, two groups of eight bytes, then the bytes as
  // characters, with non-printable ones as '.'.
  EXPECT_EQ(lines[0],
            QString("0000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................"));
  EXPECT_EQ(lines[4],
            QString("0040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO"));
  EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar")->value(), 512);

  // The extension picks the form: .bin gets the raw bytes, .hex gets hex text with 16 bytes per
  // line, 32 lines here.
  ASSERT_TRUE(window.SaveTo(folder.filePath("card.bin")));
  QFile bin(folder.filePath("card.bin"));
  ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
  EXPECT_EQ(bin.readAll(), QByteArray(reinterpret_cast<const char*>(file.data()), 512));
  ASSERT_TRUE(window.SaveTo(folder.filePath("card.hex")));
  QFile hex(folder.filePath("card.hex"));
  ASSERT_TRUE(hex.open(QIODevice::ReadOnly));
  const QByteArray hexText = hex.readAll();
  EXPECT_TRUE(hexText.startsWith("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11"));
  EXPECT_EQ(hexText.count('\n'), 32);
  // No temporary file is left beside them, and a folder that cannot be written leaves nothing.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);
  // The subfolder does not exist, so the save fails and reports that nothing was written.
  EXPECT_FALSE(window.SaveTo(folder.filePath("missing/card.bin")));
  EXPECT_THAT(boxes.Texts().last().toStdString(), HasSubstr("Nothing was written"));

  // A read that fails leaves Save As refused and shows only what was read.
  Answer({0x90, 0x00});
  Answer({0x98, 0x04});
  window.ReadAll();
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("status words 98 04"));
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("Verify CHV 1 first."));
  // A failed read disables Save As again, even though the earlier 512-byte read was complete.
  EXPECT_FALSE(save->isEnabled());
}

TEST_F(CardDataWindowGui, CancelStopsARead) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.show();
  // 2250 bytes make nine chunks, so 18 Transmit replies are queued.
  ScriptRead(2250);
  auto* cancel = window.findChild<QPushButton*>("CancelButton");
  EXPECT_FALSE(cancel->isEnabled());
  bool sawCancelEnabled = false;
  // ReadAll keeps events flowing while it works, so this zero-delay timer runs during the read. It
  // sees Cancel enabled and clicks it.
  QTimer::singleShot(0, [&] {
    sawCancelEnabled = cancel->isEnabled() && window.Busy();
    cancel->click();
  });
  window.ReadAll();
  EXPECT_TRUE(sawCancelEnabled);
  EXPECT_FALSE(cancel->isEnabled());
  // The cancel takes effect after the first chunk: 250 of 2250 bytes.
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("cancelled after 250 of 2250 bytes"));
  EXPECT_EQ(window.DumpText().split('\n', Qt::SkipEmptyParts).size(), 16);  // 250 bytes: 16 lines
  EXPECT_FALSE(window.findChild<QPushButton*>("SaveButton")->isEnabled());
  // Fewer than four Transmit calls: the first chunk's select and read, plus at most one more.
  EXPECT_LT(fake.Count("Transmit"), 4);
}

TEST_F(CardDataWindowGui, RestoreRefusesBadFilesAndUnconfirmedWritesWithNothingSent) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  // File 4 is card file 9F 04 of 2250 bytes, as the long.bin row's reason shows.
  window.SelectFile(4);
  int questions = 0;
  // Counts questions and refuses each one. No bad file should get as far as the question.
  window.SetConfirmation([&](const QString&) {
    ++questions;
    return false;
  });
  const struct {
    const char* name;
    QByteArray content;
    const char* reason;
  } rows[] = {
      {"bad.hex", "00 11 2Z", "'Z' is not a hex digit or white space"},
      {"odd.hex", "00 11 2", "odd number of hex digits"},
      {"empty.bin", "", "The file is empty"},
      {"empty.hex", " \n", "no hex digits"},
      {"long.bin", QByteArray(2251, 'x'), "more than the 2250 bytes of card file 9F 04"},
  };
  // Each bad file yields exactly one message with its own reason and "Nothing was sent.".
  for (const auto& row : rows) {
    boxes.boxes.clear();
    window.RestoreFrom(Write(row.name, row.content));
    ASSERT_EQ(boxes.boxes.size(), 1u) << row.name;
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr(row.reason)) << row.name;
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("Nothing was sent.")) << row.name;
  }
  EXPECT_EQ(questions, 0);
  // A valid file reaches the question. Refusing it sets the status text, and no APDU has been sent
  // in this test.
  window.RestoreFrom(Write("ok.hex", "AA BB"));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(window.StatusText(), "Restore not confirmed. Nothing was sent.");
  EXPECT_EQ(fake.Count("Transmit"), 0);
}

TEST_F(CardDataWindowGui, RestoreAsksThenReportsEveryByteVerified) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.SelectFile(4);
  QString question;
  window.SetConfirmation([&](const QString& text) {
    question = text;
    return true;
  });
  Answer({0x90, 0x00});              // select
  Answer({0x90, 0x00});              // update
  Answer({0xAA, 0xBB, 0x90, 0x00});  // read back
  // Lowercase digits and a trailing line break are accepted.
  window.RestoreFrom(Write("two.hex", "aa bb\n"));
  EXPECT_THAT(
      question.toStdString(),
      HasSubstr("Write 2 bytes from two.hex to card file 9F 04, from offset 0000 to offset 0001?"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "2 bytes written and verified");
  EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::Information);
  std::vector<std::vector<std::uint8_t>> sent;
  for (const auto& call : fake.calls)
    if (call.function == "Transmit") sent.push_back(call.bytes);
  ASSERT_EQ(sent.size(), 3u);
  // The second APDU is the update: INS D6, offset 00 00, length 02, then the file's two bytes.
  EXPECT_THAT(sent[1], ::testing::ElementsAre(0xEE, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB));
}

TEST_F(CardDataWindowGui, OpensFromTheViewMenuWithCtrlD) {
  DECLARE exchange;
  TELVAR main(fake, card, exchange);
  main.SetEndProgram([] {});
  QAction* item = main.findChild<QAction*>("mCardData");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Card Data...");
  EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+D"));
  item->trigger();
  // The window is found by its object name, as a child of the main window.
  auto* shown = main.findChild<ui::CardDataWindow*>("CardDataWindow");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  item->trigger();  // the same window again
  EXPECT_EQ(main.findChildren<ui::CardDataWindow*>().size(), 1);
  shown->close();
  // Closing the window removes it from the main window's children, and QTRY_VERIFY keeps
  // processing events until it is gone.
  QTRY_VERIFY(main.findChild<ui::CardDataWindow*>("CardDataWindow") == nullptr);
}

}  // namespace
}  // namespace telvar
