// Read All and Restore over a scripted PC/SC: the commands sent, what is kept, what is said.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/CardData.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;

// A PC/SC failure result that scripts use to make the card look taken out. Reports only ever show
// it after "PC/SC error: ", so no test depends on its wording.
constexpr PcscResult kRemovedCard = 0x80100069;

// Stops when told to, after the given number of chunks.
class Progress : public TransferProgress {
 public:
  // With stopAfter = n, the n-th call to Advance returns false. Progress(2) therefore lets two
  // chunks finish and asks to stop after the second one. The default of 1000 never stops any
  // transfer in these tests.
  explicit Progress(std::size_t stopAfter = 1000) : stopAfter_(stopAfter) {}
  // Each call records the bytes done so far, so the tests can check the chunk boundaries, for
  // example 250, 500, 600 for a 600-byte restore.
  bool Advance(std::size_t done, std::size_t total) override {
    steps.push_back(done);
    last = total;
    return steps.size() < stopAfter_;
  }
  std::vector<std::size_t> steps;
  std::size_t last = 0;

 private:
  std::size_t stopAfter_;
};

// Byte i is (i * 31 + seed) modulo 256, because the cast wraps it. Seed 5 gives 5, 36, 67, and so
// on, so files built from different seeds differ from the first byte on.
std::vector<std::uint8_t> Pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

class CardData : public ::testing::Test {
 protected:
  // A nonzero handle and protocol let the first test check that Transmit receives them, handle
  // 0x77 and protocol 2.
  CardData() {
    card.hCard = 0x77;
    card.ActiveProtocol = 2;
  }
  // Queues one Transmit reply. Replies are used in the order they were queued, so each test
  // scripts the card's answers command by command. A nonzero result makes that Transmit fail at
  // the PC/SC level, whatever bytes it carries.
  void Answer(std::vector<std::uint8_t> bytes, PcscResult result = 0) {
    FakeReply reply;
    reply.bytes = std::move(bytes);
    reply.result = result;
    pcsc.Queue("Transmit", reply);
  }
  void Ok() { Answer({0x90, 0x00}); }
  // The card's answer to a Read Binary: these bytes, then 90 00.
  void Data(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t length) {
    // offset + length must stay within the file; the slice is followed by the status words 90 00.
    std::vector<std::uint8_t> answer(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                     file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    answer.push_back(0x90);
    answer.push_back(0x00);
    Answer(answer);
  }
  // A chunk's answers: the file selected again, then the bytes read.
  void Chunk(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t length) {
    // Each chunk of a read costs two Transmits, select and Read Binary. This is why a read of n
    // chunks sends 2n commands.
    Ok();
    Data(file, offset, length);
  }
  // A restored chunk's answers: the select, the write, the read-back.
  void Restored(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t length) {
    // Each chunk of a restore costs three Transmits: select, Update Binary, and the Read Binary
    // used to compare.
    Ok();
    Ok();
    Data(file, offset, length);
  }
  // Only Transmit calls are kept, so the indexes count command APDUs and skip the transaction
  // calls around them.
  std::vector<std::vector<std::uint8_t>> Sent() const {
    std::vector<std::vector<std::uint8_t>> sent;
    for (const auto& call : pcsc.calls)
      if (call.function == "Transmit") sent.push_back(call.bytes);
    return sent;
  }

  // Tests assign a new FakePcsc here to clear both the queued replies and the recorded calls
  // between phases.
  FakePcsc pcsc;
  Module1 card;
};

TEST_F(CardData, ReadsAWholeFileInChunksOf250) {
  // 2250 bytes is nine chunks of 250 (0xFA). This gives 18 Transmits, two per chunk.
  const auto file = Pattern(2250, 5);
  // The select answers are plain 90 00 with no size in them, so the size has to come from the
  // table (SizeSource::Table).
  for (std::size_t offset = 0; offset < 2250; offset += 250) Chunk(file, offset, 250);
  Progress progress;
  const ReadResult result = ReadWholeFile(pcsc, card, 0, progress);
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(result.bytes, file);
  EXPECT_EQ(result.sizeSource, SizeSource::Table);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 18u);
  EXPECT_THAT(sent[0], ElementsAre(0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00));
  EXPECT_THAT(sent[1], ElementsAre(0xEE, 0xB0, 0x00, 0x00, 0xFA));
  EXPECT_THAT(sent[2], ElementsAre(0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00));
  EXPECT_THAT(sent[3], ElementsAre(0xEE, 0xB0, 0x00, 0xFA, 0xFA));
  // The ninth read starts at offset 8 * 250 = 2000 = 0x07D0; P1 and P2 carry the offset high byte
  // first.
  EXPECT_THAT(sent[17], ElementsAre(0xEE, 0xB0, 0x07, 0xD0, 0xFA));
  EXPECT_THAT(progress.steps, ElementsAre(250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250));
  EXPECT_EQ(pcsc.Last("Transmit").handle, 0x77u);
  EXPECT_EQ(pcsc.Last("Transmit").a, 2u);
  EXPECT_EQ(ReadReport(result),
            "Read all 2250 bytes of 9F 00 (its size from the TELVAR file table).");
}

// Another program sharing the card may select another file at any moment between two of our
// commands. So every chunk holds the card in a transaction of its own and selects the file
// again inside it, and nothing of a chunk (its read-back included) is sent outside one; no
// transaction spans two chunks, so others get the card and Cancel can stop between them.
TEST_F(CardData, EveryChunkHoldsTheCardAndSelectsItsFileAgain) {
  // Names each Transmit by its INS byte: A4 is a select, B0 is a read, anything else is a write.
  // bytes[6] is the low byte of the file ID, so "select 1" means 9F 01. Every other call must be
  // made on the card handle.
  auto trail = [this] {
    std::vector<std::string> calls;
    for (const auto& call : pcsc.calls) {
      if (call.function == "Transmit") {
        calls.push_back(call.bytes[1] == 0xA4   ? "select " + std::to_string(call.bytes[6])
                        : call.bytes[1] == 0xB0 ? "read"
                                                : "write");
      } else {
        EXPECT_EQ(call.handle, card.hCard);
        calls.push_back(call.function);
      }
    }
    return calls;
  };
  const auto file = Pattern(512, 8);
  // 512 bytes gives chunks of 250, 250 and 12, which is three transactions.
  for (std::size_t offset = 0; offset < 512; offset += 250) {
    Chunk(file, offset, std::min<std::size_t>(250, 512 - offset));
  }
  Progress progress;
  ASSERT_TRUE(ReadWholeFile(pcsc, card, 1, progress).complete);
  const std::vector<std::string> chunk = {"BeginTransaction", "select 1", "read", "EndTransaction"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(trail(), expected);

  // A fresh fake, so the trail of the restore starts empty.
  pcsc = FakePcsc();
  for (std::size_t offset = 0; offset < 512; offset += 250) {
    Restored(file, offset, std::min<std::size_t>(250, 512 - offset));
  }
  ASSERT_TRUE(RestoreFile(pcsc, card, 1, file, progress).complete);
  const std::vector<std::string> restored = {"BeginTransaction", "select 1", "write", "read",
                                             "EndTransaction"};
  expected.clear();
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), restored.begin(), restored.end());
  EXPECT_EQ(trail(), expected);
}

// A chunk whose transaction is not granted (another program holds the card, or the user gave up
// waiting for it) ends the transfer there, and the report says how far it got.
TEST_F(CardData, ACardThatCannotBeHeldEndsTheTransferWhereItIs) {
  // The first chunk is fully scripted, and its BeginTransaction gets a default success reply. The
  // second BeginTransaction is refused, so the read keeps exactly 250 bytes.
  const auto file = Pattern(2250, 2);
  FakeReply cancelled;
  cancelled.result = 0x80100002;
  Chunk(file, 0, 250);
  pcsc.Queue("BeginTransaction", FakeReply());
  pcsc.Queue("BeginTransaction", cancelled);
  Progress progress;
  const ReadResult read = ReadWholeFile(pcsc, card, 4, progress);
  EXPECT_EQ(read.bytes.size(), 250u);
  EXPECT_THAT(ReadReport(read),
              HasSubstr("Reading 9F 04 failed at offset 00FA (250): the card could not be held "
                        "for this program: PC/SC error: "));
  EXPECT_THAT(ReadReport(read), HasSubstr("250 bytes before it were read"));

  pcsc = FakePcsc();
  // Here the very first transaction is refused, so a restore reaches no Transmit at all.
  pcsc.Queue("BeginTransaction", cancelled);
  const RestoreResult restored = RestoreFile(pcsc, card, 4, file, progress);
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
  EXPECT_THAT(RestoreReport(restored),
              HasSubstr("Holding the card for 9F 04 failed: PC/SC error: "));
  EXPECT_THAT(RestoreReport(restored), HasSubstr("Nothing was written."));
}

TEST_F(CardData, AShortFileIsOneShortChunk) {
  // 64 bytes fits in one chunk, so the single Read Binary asks for Le = 0x40.
  const auto file = Pattern(64, 1);
  Ok();
  Data(file, 0, 64);
  Progress progress;
  const ReadResult result = ReadWholeFile(pcsc, card, 3, progress);
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(result.bytes, file);
  EXPECT_THAT(Sent()[1], ElementsAre(0xEE, 0xB0, 0x00, 0x00, 0x40));
}

TEST_F(CardData, TheSizeComesFromTheCardWhenItsSelectAnswerOffersOne) {
  // The select answers 9F 0F and sends no data. The next command must therefore be Get Response
  // (INS C0) with Le 0x0F, which is checked below.
  Answer({0x9F, 0x0F});  // response bytes waiting, GSM-style
  Answer({0x00, 0x00, 0x01, 0x2C, 0x9F, 0x01, 0x04, 0x90, 0x00});  // file size 0x012C = 300
  const auto file = Pattern(300, 2);
  // The card's size of 300 bytes makes the second chunk 300 - 250 = 50 bytes long.
  Data(file, 0, 250);
  // Right after this select answer comes the data of the second read, with no Get Response
  // scripted. A second Get Response would therefore fail the read.
  Answer({0x9F, 0x0F});  // asked once: the size does not change between chunks
  Data(file, 250, 50);
  Progress progress;
  const ReadResult result = ReadWholeFile(pcsc, card, 1, progress);
  ASSERT_TRUE(result.complete) << ReadReport(result);
  EXPECT_EQ(result.bytes, file);
  EXPECT_EQ(result.sizeSource, SizeSource::Card);
  EXPECT_THAT(Sent()[1], ElementsAre(0xEE, 0xC0, 0x00, 0x00, 0x0F));
  EXPECT_THAT(ReadReport(result), HasSubstr("300 bytes of 9F 01 (its size as the card gave it)"));
}

TEST_F(CardData, AChunkThatFailsStopsTheReadAndNothingAfterItCounts) {
  // Each row lets chunks 0 to failingChunk - 1 succeed. It then answers the failing chunk's Read
  // Binary with answer and result, after a select that succeeds.
  const struct {
    const char* title;
    int file;
    std::size_t failingChunk;
    std::vector<std::uint8_t> answer;
    PcscResult result;
    std::string report;
  } rows[] = {
      {"access condition on 9F 01",
       1,
       0,
       {0x98, 0x04},
       0,
       "Reading 9F 01 failed at offset 0000 (0): Read Binary of 250 bytes failed: status words "
       "98 04 (Access condition not fulfilled). Verify CHV 1 first. 0 bytes before it were "
       "read; nothing from offset 0000 (0) on."},
      {"access condition on 9F 04, which no PIN opens",
       4,
       0,
       {0x98, 0x04},
       0,
       "status words 98 04 (Access condition not fulfilled: verify CHV 1 or CHV 2 first). 0 bytes"},
      {"access condition on 9F 02", 2, 0, {0x98, 0x04}, 0, "Verify CHV 2 first."},
      {"wrong length in the third chunk",
       0,
       2,
       {0x67, 0x00},
       0,
       "failed at offset 01F4 (500): Read Binary of 250 bytes failed: status words 67 00 (Wrong "
       "length"},
      {"fewer bytes than asked, with 90 00",
       0,
       1,
       {0x41, 0x42, 0x90, 0x00},
       0,
       "failed at offset 00FA (250): Read Binary of 250 bytes failed: status words 90 00"},
      {"an answer without status words",
       4,
       3,
       {0x41},
       0,
       "the card's answer of 1 byte holds no status words"},
      {"the card taken out", 4, 8, {}, kRemovedCard, "PC/SC error: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    FakePcsc fresh;
    pcsc = fresh;
    // The table size of each file decides how many chunks exist. Row file 4 fails in chunk 8,
    // which is its last chunk at offset 2000.
    const auto file = Pattern(kCardFileSizes[row.file], 3);
    for (std::size_t chunk = 0; chunk < row.failingChunk; ++chunk) Chunk(file, chunk * 250, 250);
    Ok();
    Answer(row.answer, row.result);
    Progress progress;
    const ReadResult result = ReadWholeFile(pcsc, card, row.file, progress);
    EXPECT_FALSE(result.complete);
    ASSERT_TRUE(result.failure.has_value());
    // The failure is placed at the start of the failing chunk. The bytes kept are only those of
    // the chunks before it.
    EXPECT_EQ(result.failure->offset, row.failingChunk * 250);
    EXPECT_EQ(result.bytes,
              std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                                                         row.failingChunk * 250)));
    EXPECT_THAT(ReadReport(result), HasSubstr(row.report));
    // Two Transmits per successful chunk, plus the select and the read of the failing chunk. For
    // the third-chunk row that is 2 * 2 + 2 = 6.
    EXPECT_EQ(Sent().size(), 2 * row.failingChunk + 2);  // nothing after the failing chunk
  }
}

TEST_F(CardData, ASelectThatFailsReadsNothing) {
  // The select itself fails, so the table is not consulted and no Read Binary follows.
  Answer({0x94, 0x04});
  Progress progress;
  const ReadResult result = ReadWholeFile(pcsc, card, 2, progress);
  EXPECT_TRUE(result.bytes.empty());
  EXPECT_EQ(ReadReport(result),
            "Selecting 9F 02 failed: status words 94 04 (File ID not found). Nothing was read.");
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(CardData, CancelStopsAfterTheChunkUnderWay) {
  const auto file = Pattern(2250, 4);
  for (std::size_t offset = 0; offset < 2250; offset += 250) Chunk(file, offset, 250);
  // Advance returns false on its second call. The transfer stops after 500 bytes and four
  // Transmits, with cancelled set and complete left false.
  Progress progress(2);
  const ReadResult result = ReadWholeFile(pcsc, card, 4, progress);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.bytes.size(), 500u);
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_THAT(ReadReport(result), HasSubstr("cancelled after 500 of 2250 bytes"));
}

TEST_F(CardData, RestoreWritesEachChunkReadsItBackAndCompares) {
  // 600 bytes gives chunks of 250, 250 and 100, which is nine Transmits.
  const auto data = Pattern(600, 9);
  for (std::size_t offset = 0; offset < 600; offset += 250) {
    Restored(data, offset, std::min<std::size_t>(250, 600 - offset));
  }
  Progress progress;
  const RestoreResult result = RestoreFile(pcsc, card, 4, data, progress);
  ASSERT_TRUE(result.complete) << RestoreReport(result);
  EXPECT_EQ(result.verified, 600u);
  EXPECT_EQ(RestoreReport(result), "600 bytes written and verified");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_THAT(sent[0], ElementsAre(0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04));
  // An Update Binary is its 5-byte header followed by the 250 data bytes, 255 bytes in all.
  EXPECT_EQ(sent[1].size(), 255u);
  EXPECT_THAT(std::vector<std::uint8_t>(sent[1].begin(), sent[1].begin() + 5),
              ElementsAre(0xEE, 0xD6, 0x00, 0x00, 0xFA));
  EXPECT_EQ(std::vector<std::uint8_t>(sent[1].begin() + 5, sent[1].end()),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 250));
  EXPECT_THAT(sent[2], ElementsAre(0xEE, 0xB0, 0x00, 0x00, 0xFA));
  EXPECT_THAT(sent[6], ElementsAre(0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04));
  EXPECT_THAT(std::vector<std::uint8_t>(sent[7].begin(), sent[7].begin() + 5),
              ElementsAre(0xEE, 0xD6, 0x01, 0xF4, 0x64));
  EXPECT_THAT(sent[8], ElementsAre(0xEE, 0xB0, 0x01, 0xF4, 0x64));
  EXPECT_THAT(progress.steps, ElementsAre(250, 500, 600));
}

TEST_F(CardData, RestoreTellsWhichChunkFailedAndHowMuchIsVerified) {
  const auto data = Pattern(2250, 6);
  auto differing = data;
  // Flipping one bit of byte 260 makes the second chunk (offsets 250 to 499) read back different,
  // first at offset 0104.
  differing[260] ^= 0x01;
  const struct {
    const char* title;
    std::function<void()> script;
    std::string report;
    std::size_t verified;
  } rows[] = {
      {"the card taken out during the third write",
       [&] {
         // Two chunks are verified and the third select succeeds, then the write fails at the
         // PC/SC level. This leaves verified at 500.
         for (std::size_t chunk = 0; chunk < 2; ++chunk) Restored(data, chunk * 250, 250);
         Ok();
         Answer({}, kRemovedCard);
       },
       "Restore into 9F 04 failed at offset 01F4 (500): Update Binary of 250 bytes failed: PC/SC "
       "error: ",
       500},
      {"a byte read back differs",
       [&] {
         Restored(data, 0, 250);
         Restored(differing, 250, 250);
       },
       "failed at offset 00FA (250): the bytes read back differ from the file's, first at offset "
       "0104 (260). 250 bytes before it were written and verified",
       250},
      {"the read-back fails",
       [&] {
         Ok();
         Ok();
         Answer({0x6B, 0x00});
       },
       "failed at offset 0000 (0): reading back the 250 bytes just written failed: status words "
       "6B 00",
       0},
      {"the read-back answers 90 00 alone",
       [&] {
         Restored(data, 0, 250);
         // The second chunk's select, write and read-back all answer 90 00. The read-back carries
         // no data, so it is a failure even though its status is normal.
         Ok();
         Ok();
         Ok();
       },
       "failed at offset 00FA (250): reading back the 250 bytes just written failed: status words "
       "90 00 (Normal processing). 250 bytes before it were written and verified",
       250},
      {"the file cannot be selected again",
       [&] {
         Restored(data, 0, 250);
         Answer({0x6A, 0x82});
       },
       "failed at offset 00FA (250): selecting the file again failed: status words 6A 82", 250},
      {"the write is refused",
       [&] {
         // The write of the very first chunk is refused, so nothing is verified.
         Ok();
         Answer({0x98, 0x04});
       },
       "Update Binary of 250 bytes failed: status words 98 04", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    FakePcsc fresh;
    pcsc = fresh;
    row.script();
    Progress progress;
    const RestoreResult result = RestoreFile(pcsc, card, 4, data, progress);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.verified, row.verified);
    EXPECT_THAT(RestoreReport(result), HasSubstr(row.report));
    // Each report also states the verified count, followed by "byte" ("0 byte" and "250 byte" both
    // match).
    EXPECT_THAT(RestoreReport(result), HasSubstr(std::to_string(row.verified) + " byte"));
  }
}

TEST_F(CardData, WritingAProtectedFileSaysWhatToDo) {
  // The same 98 04 answer to the write gives a different hint for each file. 9F 03 can never be
  // written, while 9F 00 needs CHV 1.
  Ok();
  Answer({0x98, 0x04});
  Progress progress;
  EXPECT_THAT(RestoreReport(RestoreFile(pcsc, card, 3, Pattern(64, 0), progress)),
              HasSubstr("The card never allows 9F 03 to be written."));
  pcsc = FakePcsc();
  Ok();
  Answer({0x98, 0x04});
  EXPECT_THAT(RestoreReport(RestoreFile(pcsc, card, 0, Pattern(64, 0), progress)),
              HasSubstr("Verify CHV 1 first."));
}

TEST_F(CardData, RefusedRestoresSendNothing) {
  Progress progress;
  const struct {
    int file;
    std::size_t size;
    const char* reason;
  } rows[] = {{4, 0, "The file is empty"},
              {4, 2251, "The file holds 2251 bytes, more than the 2250 bytes of card file 9F 04"},
              {3, 65, "more than the 64 bytes of card file 9F 03"}};
  for (const auto& row : rows) {
    const RestoreResult result = RestoreFile(pcsc, card, row.file, Pattern(row.size, 0), progress);
    EXPECT_FALSE(result.complete);
    EXPECT_THAT(RestoreReport(result), HasSubstr(row.reason));
    EXPECT_THAT(RestoreReport(result), HasSubstr("Nothing was sent."));
  }
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
  // A restore of exactly the card file's size, 2250 bytes for 9F 04, is not refused.
  EXPECT_TRUE(RestoreRefusal(4, 2250).empty());
}

TEST_F(CardData, ACardThatNamesASmallerSizeIsRefusedBeforeAnyWrite) {
  // The card's own size, 16 bytes, comes from Get Response and overrides the table. The 100-byte
  // file is then refused after those two Transmits and before any write.
  Answer({0x9F, 0x0F});
  Answer({0x00, 0x00, 0x00, 0x10, 0x90, 0x00});  // 16 bytes
  Progress progress;
  const RestoreResult result = RestoreFile(pcsc, card, 4, Pattern(100, 0), progress);
  EXPECT_THAT(RestoreReport(result), HasSubstr("Nothing was written."));
  EXPECT_EQ(pcsc.Count("Transmit"), 2);
}

TEST_F(CardData, CancelledRestoreSaysWhereItStopped) {
  const auto data = Pattern(1000, 1);
  for (std::size_t offset = 0; offset < 1000; offset += 250) Restored(data, offset, 250);
  // Advance returns false on its first call. Only the first chunk's select, write and read-back
  // are sent, and the report names offset 00FA as the first byte left unwritten.
  Progress progress(1);
  const RestoreResult result = RestoreFile(pcsc, card, 4, data, progress);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(RestoreReport(result),
            "Restore into 9F 04 cancelled: 250 of 1000 bytes written and verified; from offset "
            "00FA (250) on, the card file was not written.");
  EXPECT_EQ(pcsc.Count("Transmit"), 3);
}

TEST_F(CardData, TheQuestionNamesBytesFileAndOffsets) {
  // The last offset is size - 1: 2249 = 0x08C9.
  EXPECT_EQ(RestoreQuestion(4, 2250, "card.bin"),
            "Write 2250 bytes from card.bin to card file 9F 04, from offset 0000 to offset 08C9? "
            "Every chunk is read back and compared.");
  // 100 bytes end at offset 99 = 0x0063, and the 2250 - 100 = 2150 bytes after them are left as
  // they are.
  EXPECT_THAT(RestoreQuestion(4, 100, "x.hex"),
              HasSubstr("to offset 0063? The card file's last 2150 bytes stay as they are."));
}

TEST_F(CardData, TheAtrIsAskedFromTheConnectedCard) {
  // A Module1 with no connection gives no ATR and makes no Status call at all.
  EXPECT_FALSE(CurrentAtr(pcsc, Module1{}).has_value());
  EXPECT_EQ(pcsc.Count("Status"), 0);
  FakeReply status;
  status.bytes = {0x3B, 0x06, 0x54, 0x45, 0x4C, 0x56, 0x41, 0x52};
  pcsc.Queue("Status", status);
  // The bytes of the Status reply come back as the ATR. A failing Status gives no value instead of
  // an empty one.
  EXPECT_EQ(CurrentAtr(pcsc, card), status.bytes);
  FakeReply failed;
  failed.result = kRemovedCard;
  pcsc.Queue("Status", failed);
  EXPECT_FALSE(CurrentAtr(pcsc, card).has_value());
}

}  // namespace
}  // namespace telvar
