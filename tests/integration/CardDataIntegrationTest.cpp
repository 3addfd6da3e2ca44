// The Card Data window against the virtual TELVAR card in a private pcscd: whole files read,
// saved, changed on the card, restored and verified; refusals that send nothing; the card
// taken out during a restore.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "data/CardData.h"
#include "data/CardDataWindow.h"
#include "sim/TelvarCard.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using testing::PrivatePcscd;

class CardDataIntegration : public ::testing::Test {
 protected:
  CardDataIntegration() : pcsc(platform, trace) {}

  void Connect(int reader) {
    testing::RecordingReaderView view;
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u);
  }

  // The card's memory as its image file holds it (written on every change).
  std::optional<sim::TelvarCard> Image(int reader) {
    const auto text = sim::ReadWholeFile(daemon.ImageFile(reader));
    if (!text) return sim::TelvarCard();  // no change yet: factory content
    return sim::TelvarCard::LoadImage(*text);
  }

  int Transmits() const {
    int count = 0;
    for (const TraceEntry& entry : trace.Entries()) count += entry.call == "SCardTransmit";
    return count;
  }

  void Send(const std::vector<std::uint8_t>& command) {
    std::uint8_t answer[258];
    std::uint32_t length = sizeof answer;
    ASSERT_EQ(pcsc.Transmit(card.hCard, card.ActiveProtocol, command.data(),
                            static_cast<std::uint32_t>(command.size()), answer, length),
              0u);
    ASSERT_EQ(length, 2u);
    ASSERT_EQ(answer[0], 0x90);
  }

  static QByteArray Read(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }

  PrivatePcscd daemon;
  SystemPcsc platform;
  PcscTrace trace;
  TracingPcsc pcsc;
  Module1 card;
  testing::MessageRecorder boxes;
  QTemporaryDir folder;
};

// Another PC/SC client on the same card, in a thread with its own context and shared
// connection, that selects `file` again and again, a few milliseconds apart, until it is
// destroyed.
class FileMeddler {
 public:
  FileMeddler(int reader, std::uint8_t file)
      : thread_([this, reader, file] { Run(reader, file); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [this] { return selects_ > 0 || failed_; });
  }
  ~FileMeddler() {
    stop_ = true;
    thread_.join();
  }
  int Selects() const { return selects_; }
  bool Failed() const { return failed_; }
  // Waits until it has selected its file once more after `seen` selects (false: not within 10 s).
  bool SelectedAgainAfter(int seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return started_.wait_for(lock, std::chrono::seconds(10), [this, seen] {
      return selects_ > seen || failed_;
    }) && !failed_;
  }

 private:
  void Run(int reader, std::uint8_t file) {
    SystemPcsc pcsc;
    PcscHandle context = 0, card = 0;
    std::uint32_t protocol = 0;
    const bool connected =
        pcsc.EstablishContext(pcsc::kScopeUser, context) == 0 &&
        pcsc.Connect(context, PrivatePcscd::ReaderName(reader), pcsc::kShareShared,
                     pcsc::kProtocolT0OrT1, card, protocol) == 0;
    const std::uint8_t select[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, file};
    while (connected && !stop_) {
      std::uint8_t answer[258];
      std::uint32_t length = sizeof answer;
      const bool taken =
          pcsc.Transmit(card, protocol, select, sizeof select, answer, length) == 0 &&
          length == 2 && answer[0] == 0x90;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (taken) ++selects_;
        failed_ = failed_ || !taken;
      }
      started_.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!connected) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      started_.notify_all();
    }
    if (card != 0) pcsc.Disconnect(card, pcsc::kLeaveCard);
    if (context != 0) pcsc.ReleaseContext(context);
  }

  std::mutex mutex_;
  std::condition_variable started_;
  std::atomic<int> selects_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Between two chunks, lets the other client select its file before the next chunk goes.
class LetTheOtherIn : public TransferProgress {
 public:
  explicit LetTheOtherIn(FileMeddler& meddler) : meddler_(meddler) {}
  bool Advance(std::size_t, std::size_t) override {
    EXPECT_TRUE(meddler_.SelectedAgainAfter(meddler_.Selects()));
    ++chunks;
    return true;
  }
  int chunks = 0;

 private:
  FileMeddler& meddler_;
};

// With another client selecting another file between any two of our commands, Restore writes
// only the chosen file and says so truly, and Read All returns only the chosen file's bytes.
TEST_F(CardDataIntegration, AnotherClientSelectingOtherFilesChangesNothing) {
  Connect(1);
  Send({0xEE, 0x20, 0x00, 0x01, 0x08, '8', '0', '5', '9', 0xFF, 0xFF, 0xFF, 0xFF});  // CHV 1
  // Every answer a little slow, so that the other client also tries while a chunk is under way.
  ASSERT_TRUE(daemon.Fault(1, "delay 3"));
  std::vector<std::uint8_t> mine(2250);
  for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<std::uint8_t>(i * 7 + 1);
  {
    FileMeddler meddler(1, 0x04);
    ASSERT_FALSE(meddler.Failed());
    LetTheOtherIn progress(meddler);
    const RestoreResult restored = RestoreFile(pcsc, card, 0, mine, progress);
    EXPECT_EQ(RestoreReport(restored), "2250 bytes written and verified");
    EXPECT_EQ(progress.chunks, 9);
  }
  EXPECT_EQ(Image(1)->File(0), mine);
  EXPECT_EQ(Image(1)->File(4), sim::TelvarCard().File(4));  // untouched

  {
    FileMeddler meddler(1, 0x00);
    LetTheOtherIn progress(meddler);
    const ReadResult read = ReadWholeFile(pcsc, card, 4, progress);
    EXPECT_TRUE(read.complete) << ReadReport(read);
    EXPECT_EQ(read.bytes, Image(1)->File(4));
    EXPECT_EQ(progress.chunks, 9);
    EXPECT_FALSE(meddler.Failed());
  }
  daemon.Fault(1, "clear");
}

TEST_F(CardDataIntegration, ReadsEveryFileWhole) {
  Connect(1);
  Send({0xEE, 0x20, 0x00, 0x02, 0x08, '2', '9', '0', '6', 0xFF, 0xFF, 0xFF, 0xFF});  // CHV 2
  Send({0xEE, 0x20, 0x00, 0x01, 0x08, '8', '0', '5', '9', 0xFF, 0xFF, 0xFF, 0xFF});  // CHV 1
  ui::CardDataWindow window(pcsc, card);
  const sim::TelvarCard factory;
  for (int file = 0; file < 5; ++file) {
    SCOPED_TRACE(file);
    window.SelectFile(file);
    window.ReadAll();
    EXPECT_THAT(window.StatusText().toStdString(),
                HasSubstr("Read all " + std::to_string(factory.File(file).size()) + " bytes"));
    const QString path = folder.filePath(QStringLiteral("file%1.bin").arg(file));
    ASSERT_TRUE(window.SaveTo(path));
    const QByteArray saved = Read(path);
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), factory.File(file));
  }
  // The greeting of 9F 00 in the dump.
  window.SelectFile(0);
  window.ReadAll();
  EXPECT_THAT(window.DumpText().toStdString(), HasSubstr("0000  00 "));
  // The T=1 reader's ATR, decoded.
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("ATR: 3B 86 01 54 45 4C 56 41 52 9F"));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("TCK  9F\n    check byte valid"));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("Protocols offered: T=1"));

  // TELVAR_SCREENSHOT_DIR=folder keeps a picture of the window for a person to look at.
  if (const char* shots = std::getenv("TELVAR_SCREENSHOT_DIR")) {
    window.show();
    EXPECT_TRUE(window.grab().save(QDir(shots).filePath("card-data-window.png")));
  }
}

TEST_F(CardDataIntegration, TheT0ReadersAtrIsDecoded) {
  Connect(0);
  ui::CardDataWindow window(pcsc, card);
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("ATR: 3B 06 54 45 4C 56 41 52\n"));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("characters: \"TELVAR\""));
  EXPECT_THAT(window.AtrText().toStdString(), HasSubstr("Protocols offered: T=0"));
  EXPECT_THAT(window.AtrText().toStdString(), ::testing::Not(HasSubstr("TCK")));
}

TEST_F(CardDataIntegration, File9F01NeedsChv1AndSaysSo) {
  Connect(0);
  ui::CardDataWindow window(pcsc, card);
  window.SelectFile(1);
  window.ReadAll();
  EXPECT_THAT(window.StatusText().toStdString(),
              HasSubstr("Reading 9F 01 failed at offset 0000 (0): Read Binary of 250 bytes failed: "
                        "status words 98 04 (Access condition not fulfilled"));
  EXPECT_THAT(window.StatusText().toStdString(), HasSubstr("Verify CHV 1 first."));
  EXPECT_EQ(window.DumpText(), "");
  EXPECT_FALSE(window.SaveTo(folder.filePath("no.bin")));

  Send({0xEE, 0x20, 0x00, 0x01, 0x08, '8', '0', '5', '9', 0xFF, 0xFF, 0xFF, 0xFF});
  window.ReadAll();
  EXPECT_EQ(window.StatusText(),
            "Read all 512 bytes of 9F 01 (its size from the TELVAR file table).");
}

TEST_F(CardDataIntegration, SavedThenChangedThenRestoredEveryByteIsBack) {
  Connect(1);
  ui::CardDataWindow window(pcsc, card);
  window.SetConfirmation([](const QString&) { return true; });
  window.SelectFile(4);
  // Give 9F 04 a content of its own first, so that the backup is not just factory bytes.
  std::vector<std::uint8_t> mine(2250);
  for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<std::uint8_t>(i * 13 + 7);
  QFile seed(folder.filePath("seed.bin"));
  ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
  seed.write(reinterpret_cast<const char*>(mine.data()), static_cast<qint64>(mine.size()));
  seed.close();
  window.RestoreFrom(folder.filePath("seed.bin"));
  ASSERT_EQ(boxes.Texts().last(), "2250 bytes written and verified");

  for (const char* name : {"backup.hex", "backup.bin"}) {
    SCOPED_TRACE(name);
    window.ReadAll();
    ASSERT_TRUE(window.SaveTo(folder.filePath(name)));
    // Change the card: overwrite two chunks of 9F 04.
    Send({0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04});
    std::vector<std::uint8_t> update{0xEE, 0xD6, 0x03, 0x00, 0xFA};
    update.resize(255, 0x5A);
    Send(update);
    update[2] = 0x08;
    update[3] = 0x00;
    update[4] = 0xCA;  // the last 202 bytes
    update.resize(5 + 0xCA);
    Send(update);
    ASSERT_NE(Image(1)->File(4), mine);

    boxes.boxes.clear();
    window.RestoreFrom(folder.filePath(name));
    ASSERT_EQ(boxes.Texts(), QStringList({"2250 bytes written and verified"}));
    EXPECT_EQ(Image(1)->File(4), mine);
  }
}

TEST_F(CardDataIntegration, RefusedRestoresSendNothing) {
  Connect(0);
  ui::CardDataWindow window(pcsc, card);
  window.SelectFile(4);
  window.SetConfirmation([](const QString&) { return true; });
  const auto imageBefore = sim::ReadWholeFile(daemon.ImageFile(0));
  const int before = Transmits();
  const struct {
    const char* name;
    QByteArray content;
  } rows[] = {{"long.bin", QByteArray(2251, 'x')},
              {"empty.bin", QByteArray()},
              {"letters.hex", "00 11 22 ZZ"},
              {"odd.hex", "00 11 2"}};
  for (const auto& row : rows) {
    QFile file(folder.filePath(row.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(row.content);
    file.close();
    boxes.boxes.clear();
    window.RestoreFrom(file.fileName());
    EXPECT_THAT(boxes.Texts().join("|").toStdString(), HasSubstr("Nothing was sent.")) << row.name;
  }
  EXPECT_EQ(Transmits(), before);
  EXPECT_EQ(sim::ReadWholeFile(daemon.ImageFile(0)), imageBefore);
  EXPECT_EQ(Image(0)->File(4), std::vector<std::uint8_t>(2250, 0xFF));
}

TEST_F(CardDataIntegration, ACardTakenOutDuringARestoreSaysHowMuchIsVerified) {
  Connect(1);
  ui::CardDataWindow window(pcsc, card);
  window.SelectFile(4);
  window.SetConfirmation([](const QString&) { return true; });
  QFile file(folder.filePath("zeros.bin"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(2250, '\0'));
  file.close();
  ASSERT_TRUE(daemon.Fault(1, "delay 60"));  // about 120 ms a chunk, written and read back
  std::thread puller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    daemon.Fault(1, "remove");
  });
  window.RestoreFrom(file.fileName());
  puller.join();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  const std::string report = boxes.boxes[0].text.toStdString();
  EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::Critical);
  EXPECT_THAT(report, HasSubstr("Restore into 9F 04 failed at offset "));
  EXPECT_THAT(report, HasSubstr("PC/SC error: "));
  EXPECT_THAT(report, HasSubstr("before it were written and verified"));
  // The bytes it counts as verified are on the card.
  const std::size_t at = report.find(" bytes before it");
  ASSERT_NE(at, std::string::npos);
  const std::size_t verified =
      std::stoul(report.substr(report.rfind(' ', at - 1) + 1, at - report.rfind(' ', at - 1) - 1));
  EXPECT_EQ(verified % 250, 0u);
  EXPECT_LT(verified, 2250u);
  const auto image = Image(1);
  for (std::size_t i = 0; i < verified; ++i) ASSERT_EQ(image->File(4)[i], 0x00) << i;
  daemon.Fault(1, "clear");
  daemon.Fault(1, "insert");
}

}  // namespace
}  // namespace telvar
