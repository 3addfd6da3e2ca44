// The Card Data window with its real widgets, over the fake PC/SC.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "data/CardDataWindow.h"
#include "panel/TELVAR.h"
#include "session/CardWait.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;

const std::string kFixture =
    std::string(TELVAR_SOURCE_DIR) + "/tests/unit/fixtures/smartcard_list_sample.txt";

class CardDataWindowGui : public ::testing::Test {
 protected:
  CardDataWindowGui() {
    card.hCard = 0x55;
    card.ActiveProtocol = 2;
    card.ReaderName = "Reader A";
    FakeReply status;
    status.bytes = {0x3B, 0x02, 0x14, 0x50};  // in the sample list: Schlumberger Multiflex 3k
    fake.SetDefault("Status", status);
  }
  void Answer(std::vector<std::uint8_t> bytes) {
    FakeReply reply;
    reply.bytes = std::move(bytes);
    fake.Queue("Transmit", reply);
  }
  // The whole of a file of `size` bytes, byte i = i % 251: each chunk the select, then the read.
  std::vector<std::uint8_t> ScriptRead(std::size_t size) {
    std::vector<std::uint8_t> file(size);
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i % 251);
    for (std::size_t offset = 0; offset < size; offset += 250) {
      Answer({0x90, 0x00});
      const std::size_t n = std::min<std::size_t>(250, size - offset);
      std::vector<std::uint8_t> answer(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                       file.begin() + static_cast<std::ptrdiff_t>(offset + n));
      answer.insert(answer.end(), {0x90, 0x00});
      Answer(answer);
    }
    return file;
  }
  QString Write(const QString& name, const QByteArray& content) {
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
  }

  FakePcsc fake;
  Module1 card;
  testing::MessageRecorder boxes;
  QTemporaryDir folder;
};

TEST_F(CardDataWindowGui, EveryControlHasANameAndTheKeyboardReachesIt) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  EXPECT_EQ(window.windowTitle(), "Card Data");
  EXPECT_FALSE(window.isModal());
  window.show();
  ScriptRead(64);
  window.SelectFile(3);
  window.ReadAll();  // Save As is enabled from now on

  // Named by a caption, a buddy label or an accessible name.
  std::set<QWidget*> buddies;
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->buddy() != nullptr) buddies.insert(label->buddy());
  const char* controls[] = {"FileCombo",    "ReadAllButton", "SaveButton", "RestoreButton",
                            "CancelButton", "ProgressBar",   "DumpText",   "AtrText",
                            "CardNameText", "CloseButton"};
  for (const char* name : controls) {
    auto* widget = window.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    auto* button = qobject_cast<QPushButton*>(widget);
    const bool named = (button != nullptr && !button->text().isEmpty()) || buddies.count(widget) ||
                       !widget->accessibleName().isEmpty();
    EXPECT_TRUE(named) << name;
  }

  // Tab goes round every enabled input (Cancel is enabled only while the card works).
  window.activateWindow();
  window.findChild<QWidget*>("FileCombo")->setFocus();
  std::set<QString> reached;
  for (int i = 0; i < 20; ++i) {
    if (QWidget* focus = QApplication::focusWidget()) reached.insert(focus->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (const char* name : {"FileCombo", "ReadAllButton", "SaveButton", "RestoreButton", "DumpText",
                           "AtrText", "CardNameText", "CloseButton"}) {
    EXPECT_TRUE(reached.count(name)) << name;
  }
}

TEST_F(CardDataWindowGui, ShowsTheAtrDecodedAndTheCardsName) {
  ui::CardDataWindow window(fake, card, nullptr, {"/nonexistent/list.txt", kFixture});
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("ATR: 3B 02 14 50"));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("TS  3B\n    direct convention"));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("characters: \".P\""));
  EXPECT_EQ(window.CardNameText(), "Schlumberger Multiflex 3k");

  ui::CardDataWindow noList(fake, card, nullptr, {"/nonexistent/list.txt"});
  EXPECT_THAT(noList.CardNameText().toStdString(), HasSubstr("is not installed"));

  FakeReply other;
  other.bytes = {0x3B, 0x06, 0x54, 0x45, 0x4C, 0x56, 0x41, 0x52};
  fake.Queue("Status", other);
  ui::CardDataWindow unknown(fake, card, nullptr, {kFixture});
  EXPECT_EQ(unknown.CardNameText().toStdString(),
            "Not in the list of known ATRs (" + kFixture + ").");

  // Names come from a text file from outside: controls in them show escaped.
  const QString odd = Write(QStringLiteral("odd_list.txt"),
                            "3B 02 14 50\n\tCard \xE2\x80\xAE 3k \xE2\x81\xA6x\r\n\n");
  ui::CardDataWindow oddNames(fake, card, nullptr, {odd.toStdString()});
  EXPECT_EQ(oddNames.CardNameText().toStdString(), "Card \\u202E 3k \\u2066x");

  Module1 disconnected;
  ui::CardDataWindow none(fake, disconnected, nullptr, {kFixture});
  EXPECT_THAT(none.AtrText().toStdString(), HasSubstr("No card is connected"));
}

TEST_F(CardDataWindowGui, ReadsAllSavesBothFormsAtomicallyAndRefusesAnIncompleteRead) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  auto* save = window.findChild<QPushButton*>("SaveButton");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(window.SaveTo(folder.filePath("nothing.bin")));
  EXPECT_THAT(boxes.Texts().join("|").toStdString(), HasSubstr("Nothing complete was read"));
  EXPECT_FALSE(QFile::exists(folder.filePath("nothing.bin")));

  const auto file = ScriptRead(512);
  window.SelectFile(1);
  window.ReadAll();
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(window.StatusText(),
            "Read all 512 bytes of 9F 01 (its size from the TELVAR file table).");
  const QStringList lines = window.DumpText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 32);
  EXPECT_EQ(lines[0],
            QString("0000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................"));
  EXPECT_EQ(lines[4],
            QString("0040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO"));
  EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar")->value(), 512);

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
  EXPECT_FALSE(window.SaveTo(folder.filePath("missing/card.bin")));
  EXPECT_THAT(boxes.Texts().last().toStdString(), HasSubstr("Nothing was written"));

  // A read that fails leaves Save As refused and shows only what was read.
  Answer({0x90, 0x00});
  Answer({0x98, 0x04});
  window.ReadAll();
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("status words 98 04"));
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("Verify CHV 1 first."));
  EXPECT_FALSE(save->isEnabled());
}

TEST_F(CardDataWindowGui, CancelStopsARead) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.show();
  ScriptRead(2250);
  auto* cancel = window.findChild<QPushButton*>("CancelButton");
  EXPECT_FALSE(cancel->isEnabled());
  bool sawCancelEnabled = false;
  QTimer::singleShot(0, [&] {
    sawCancelEnabled = cancel->isEnabled() && window.Busy();
    cancel->click();
  });
  window.ReadAll();
  EXPECT_TRUE(sawCancelEnabled);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("cancelled after 250 of 2250 bytes"));
  EXPECT_EQ(window.DumpText().split('\n', Qt::SkipEmptyParts).size(), 16);  // 250 bytes: 16 lines
  EXPECT_FALSE(window.findChild<QPushButton*>("SaveButton")->isEnabled());
  EXPECT_LT(fake.Count("Transmit"), 4);
}

TEST_F(CardDataWindowGui, RestoreRefusesBadFilesAndUnconfirmedWritesWithNothingSent) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.SelectFile(4);
  int questions = 0;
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
  for (const auto& row : rows) {
    boxes.boxes.clear();
    window.RestoreFrom(Write(row.name, row.content));
    ASSERT_EQ(boxes.boxes.size(), 1u) << row.name;
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr(row.reason)) << row.name;
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("Nothing was sent.")) << row.name;
  }
  EXPECT_EQ(questions, 0);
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
  window.RestoreFrom(Write("two.hex", "aa bb\n"));
  EXPECT_THAT(
      question.toStdString(),
      HasSubstr("Write 2 bytes from two.hex to card file 9F 04 of the card in Reader A, from "
                "offset 0000 to offset 0001?"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "2 bytes written and verified");
  EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::Information);
  std::vector<std::vector<std::uint8_t>> sent;
  for (const auto& call : fake.calls)
    if (call.function == "Transmit") sent.push_back(call.bytes);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_THAT(sent[1], ::testing::ElementsAre(0xEE, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB));
}

// Save As and Restore From open in the user's home folder, wherever the program was started.
TEST_F(CardDataWindowGui, TheFileDialogsOpenInTheHomeFolder) {
  // A home of its own: the file dialog keeps its history in the home's settings.
  QTemporaryDir home;
  const QByteArray realHome = qgetenv("HOME"), realConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(".config").toLocal8Bit());
  ASSERT_NE(QDir::currentPath(), QDir(home.path()).absolutePath());

  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.show();
  ScriptRead(64);
  window.SelectFile(3);
  window.ReadAll();
  QStringList folders;
  auto lookAndCancel = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    folders << dialog->directory().absolutePath();
    dialog->reject();
  };
  for (const char* button : {"SaveButton", "RestoreButton"}) {
    testing::WhenModal(lookAndCancel);
    window.findChild<QPushButton*>(button)->click();
  }
  EXPECT_EQ(folders,
            QStringList({QDir(home.path()).absolutePath(), QDir(home.path()).absolutePath()}));
  qputenv("HOME", realHome);
  if (realConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", realConfig);
  }
}

// Restore From opens only a regular file: a device that never ends, a FIFO that would block
// the opening until someone writes into it, and a folder are refused at once, nothing sent.
TEST_F(CardDataWindowGui, RestoreFromRefusesWhatIsNotARegularFileWithoutOpeningIt) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  window.SelectFile(4);
  int questions = 0;
  window.SetConfirmation([&](const QString&) { return ++questions, true; });
  const QString fifo = folder.filePath("pipe.bin");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QDir(folder.path()).mkdir("sub.bin"));
  const struct {
    QString path;
    const char* reason;
  } rows[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {folder.filePath("sub.bin"), "It is a folder"},
      {folder.filePath("missing.bin"), "There is no such file"},
      {Write("huge.bin", QByteArray(3 << 20, 'x')),
       "The file holds more than the 2250 bytes of card file 9F 04."},
      {Write("huge.hex", QByteArray(3 << 20, ' ')),
       "The file is longer than the 9003 bytes that hex text for card file 9F 04 can take"},
  };
  for (const auto& row : rows) {
    boxes.boxes.clear();
    window.RestoreFrom(row.path);
    ASSERT_EQ(boxes.boxes.size(), 1u) << row.path.toStdString();
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr(row.reason)) << row.path.toStdString();
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("Nothing was sent."));
    EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar")->text(), "");
  }
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(fake.Count("Transmit"), 0);
}

// The contents always belong to the card file named: another file picked, or a restore, clears
// them (and Save As with them). The progress bar says nothing before the first transfer.
TEST_F(CardDataWindowGui, TheContentsNeverShowAnotherFileThanTheOneNamed) {
  ui::CardDataWindow window(fake, card, nullptr, {kFixture});
  auto* save = window.findChild<QPushButton*>("SaveButton");
  EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar")->text(), "");
  EXPECT_EQ(window.ReaderText(), "The card in Reader A");
  ScriptRead(512);
  window.SelectFile(1);
  window.ReadAll();
  ASSERT_TRUE(save->isEnabled());
  window.SelectFile(0);
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_FALSE(save->isEnabled());

  ScriptRead(2250);
  window.ReadAll();
  ASSERT_FALSE(window.DumpText().isEmpty());
  window.SetConfirmation([](const QString&) { return true; });
  Answer({0x90, 0x00});
  Answer({0x90, 0x00});
  Answer({0xAA, 0x90, 0x00});
  window.RestoreFrom(Write("one.bin", "\xAA"));
  EXPECT_EQ(boxes.Texts().last(), "1 bytes written and verified");
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_FALSE(save->isEnabled());
}

// The fake with one call (the Nth BeginTransaction or Transmit) held until it is let go, as a
// card that another program holds would be.
class HeldFake : public FakePcsc {
 public:
  void HoldCall(const std::string& call, int number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = call;
    number_ = number;
  }
  void LetGo() {
    const std::lock_guard<std::mutex> lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  bool HeldCallReturned() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }
  PcscResult BeginTransaction(PcscHandle card) override {
    const bool held = Gate("BeginTransaction");
    const PcscResult result = FakePcsc::BeginTransaction(card);
    Returned(held);
    return result;
  }
  PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive,
                      std::uint32_t& receiveLength) override {
    const bool held = Gate("Transmit");
    const PcscResult result =
        FakePcsc::Transmit(card, protocol, send, sendLength, receive, receiveLength);
    Returned(held);
    return result;
  }

 private:
  bool Gate(const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (call != held_ || ++count_ != number_) return false;
    changed_.wait(lock, [this] { return letGo_; });
    return true;
  }
  void Returned(bool held) {
    const std::lock_guard<std::mutex> lock(mutex_);
    returned_ = returned_ || held;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
  int number_ = 0;
  int count_ = 0;
  bool letGo_ = false;
  bool returned_ = false;
};

// Acts on each modal window as it comes up, in turn, through real key and mouse events. After
// ten seconds it lets the held call go, so that a window that takes no input fails the test
// instead of hanging it.
class ModalScript {
 public:
  using Act = std::function<void(QWidget*)>;
  ModalScript(std::deque<Act> acts, std::function<void()> giveUp)
      : acts_(std::move(acts)), giveUp_(std::move(giveUp)) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
  }
  std::size_t Left() const { return acts_.size(); }

 private:
  void Look() {
    if (clock_.elapsed() > 10000 && giveUp_) {
      ADD_FAILURE() << "a modal window took no input";
      std::exchange(giveUp_, nullptr)();
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == last_ || acts_.empty()) return;
    last_ = modal;
    Act act = std::move(acts_.front());
    acts_.pop_front();
    act(modal);
  }

  std::deque<Act> acts_;
  std::function<void()> giveUp_;
  QElapsedTimer clock_;
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Real message boxes and the real wait dialog over the call thread.
class CardDataWaitGui : public ::testing::Test {
 protected:
  CardDataWaitGui() {
    card.hCard = 0x55;
    card.ActiveProtocol = 2;
    card.ReaderName = "Reader A";
  }
  void Answer(std::vector<std::uint8_t> bytes) {
    FakeReply reply;
    reply.bytes = std::move(bytes);
    fake.Queue("Transmit", reply);
  }
  static void Escape(QWidget* wait) {
    ASSERT_EQ(wait->objectName(), "CardWait");
    QTest::keyClick(wait, Qt::Key_Escape);
  }
  static void ClickCancel(QWidget* wait) {
    ASSERT_EQ(wait->objectName(), "CardWait");
    QTest::mouseClick(wait->findChild<QPushButton*>("CardWaitCancel"), Qt::LeftButton);
  }
  ModalScript::Act Enter() {
    return [this](QWidget* box) {
      auto* message = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(message, nullptr);
      boxTexts << message->text();
      QTest::keyClick(box, Qt::Key_Return);
    };
  }

  // Shared with the call thread, which may still hold it when a given-up call returns.
  std::shared_ptr<HeldFake> heldFake = std::make_shared<HeldFake>();
  HeldFake& fake = *heldFake;
  ui::CardWait cardWait;
  OffThreadPcsc pcsc{heldFake, cardWait};
  Module1 card;
  QStringList boxTexts;
  QTemporaryDir folder;
};

TEST_F(CardDataWaitGui, CancelOnTheWaitDuringReadAllEndsItAndSaysHowFarItGot) {
  ui::CardDataWindow window(pcsc, card, nullptr, {kFixture});
  window.show();
  window.SelectFile(4);
  for (std::size_t offset = 0; offset < 2250; offset += 250) {
    Answer({0x90, 0x00});
    std::vector<std::uint8_t> bytes(250, 0x11);
    bytes.insert(bytes.end(), {0x90, 0x00});
    Answer(bytes);
  }
  fake.HoldCall("BeginTransaction", 2);  // another program holds the card after the first chunk
  ModalScript script({Escape}, [this] { fake.LetGo(); });
  window.ReadAll();
  EXPECT_EQ(script.Left(), 0u);
  EXPECT_THAT(window.StatusText().toStdString(),
              HasSubstr("Reading 9F 04 failed at offset 00FA (250): the card could not be held "
                        "for this program: PC/SC error: The action was cancelled (0x80100002)."));
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("250 bytes before it were read"));
  EXPECT_EQ(window.DumpText().split('\n', Qt::SkipEmptyParts).size(), 16);
  EXPECT_TRUE(window.findChild<QPushButton*>("ReadAllButton")->isEnabled());

  // When the holder lets go, the transaction no longer waited for is ended again.
  fake.LetGo();
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.HeldCallReturned(); }));
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.Count("EndTransaction") == 2; }));
}

// The connection changes while a chunk waits for the card: the transfer stops after that chunk,
// and nothing of the old card stays on show.
TEST_F(CardDataWaitGui, AConnectionChangedDuringReadAllStopsItAndShowsNothingOfTheOldCard) {
  ui::CardDataWindow window(pcsc, card, nullptr, {kFixture});
  window.show();
  window.SelectFile(4);
  for (std::size_t offset = 0; offset < 2250; offset += 250) {
    Answer({0x90, 0x00});
    std::vector<std::uint8_t> bytes(250, 0x11);
    bytes.insert(bytes.end(), {0x90, 0x00});
    Answer(bytes);
  }
  fake.HoldCall("BeginTransaction", 2);
  ModalScript script({[&](QWidget* wait) {
                       ASSERT_EQ(wait->objectName(), "CardWait");
                       card.ReaderName = "Reader B";
                       window.FollowConnection();
                       fake.LetGo();  // the wait ends by itself, the chunk goes on
                     }},
                     [this] { fake.LetGo(); });
  window.ReadAll();
  EXPECT_EQ(script.Left(), 0u);
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("cancelled after 500 of 2250 bytes"));
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("The connection changed meanwhile"));
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_FALSE(window.findChild<QPushButton*>("SaveButton")->isEnabled());
  EXPECT_EQ(window.ReaderText(), "The card in Reader B");
  EXPECT_EQ(fake.Count("BeginTransaction"), 2);
}

TEST_F(CardDataWaitGui, CancelOnTheWaitDuringRestoreEndsItAndItsBoxesTakeEnter) {
  ui::CardDataWindow window(pcsc, card, nullptr, {kFixture});
  window.show();
  window.SelectFile(4);
  window.SetConfirmation([](const QString&) { return true; });
  Answer({0x90, 0x00});
  Answer({0x90, 0x00});
  std::vector<std::uint8_t> back(250, 0x22);
  back.insert(back.end(), {0x90, 0x00});
  Answer(back);
  Answer({0x90, 0x00});
  Answer({0x90, 0x00});
  fake.HoldCall("Transmit", 5);  // the second chunk's Update Binary
  const QString path = folder.filePath("file.bin");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(600, 0x22));
  file.close();
  // The wait's Cancel clicked; the one report, which says what the cancel may have done, takes
  // Enter.
  ModalScript script({ClickCancel, Enter()}, [this] { fake.LetGo(); });
  window.RestoreFrom(path);
  EXPECT_EQ(script.Left(), 0u);
  ASSERT_EQ(boxTexts.size(), 1);
  EXPECT_THAT(boxTexts[0].toStdString(),
              HasSubstr("Restore into 9F 04 failed at offset 00FA (250): Update Binary of 250 "
                        "bytes failed: PC/SC error: The action was cancelled (0x80100002)."));
  EXPECT_THAT(boxTexts[0].toStdString(),
              HasSubstr("The cancelled Update Binary may have reached the card: Read All to "
                        "check. 250 bytes before it were written and verified"));
  EXPECT_EQ(window.StatusText(), boxTexts[0]);
  fake.LetGo();
  ASSERT_TRUE(testing::WaitUntil([&] { return fake.HeldCallReturned(); }));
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
  auto* shown = main.findChild<ui::CardDataWindow*>("CardDataWindow");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  item->trigger();  // the same window again
  EXPECT_EQ(main.findChildren<ui::CardDataWindow*>().size(), 1);
  shown->close();
  QTRY_VERIFY(main.findChild<ui::CardDataWindow*>("CardDataWindow") == nullptr);
}

}  // namespace
}  // namespace telvar
