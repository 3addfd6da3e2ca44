// The command layer: the bytes of each command, the answer as a Response with its meaning, and
// the card held (transaction, file selected again) for a piece of work.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/Command.h"
#include "card/Conversions.h"
#include "card/PcscConstants.h"
#include "card/StatusWords.h"
#include "panel/CardCommands.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::Hex;

// Writes the bytes in the same spaced form as the expected strings in these tests. BytesToHex with
// separator 1 puts a space after every byte, for example "EE B0 ", so the last space is removed.
// The empty check matters because an empty input gives an empty string with nothing to remove.
std::string Spaced(const std::string& bytes) {
  std::string text = BytesToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<std::int32_t>(bytes.size()), 1);
  if (!text.empty()) text.pop_back();
  return text;
}

// The helper commands start with class byte EE, and the explicit Command in the last row passes
// A0. In ReadBinaryCommand(0x03E8, 250), the offset 1000 splits into P1 03 and P2 E8, and 250
// becomes P3 FA. A length of 0 still writes a P3 byte of 00.
TEST(Command, LaysEachCommandOut) {
  const struct {
    Command command;
    const char* apdu;
  } rows[] = {
      {SelectFileCommand(std::string("\x9F\x04", 2)), "EE A4 00 00 02 9F 04"},
      {ReadBinaryCommand(0x03E8, 250), "EE B0 03 E8 FA"},
      {ReadBinaryCommand(0, 0), "EE B0 00 00 00"},
      {UpdateBinaryCommand(0x0800, "\x01\x02\x03"), "EE D6 08 00 03 01 02 03"},
      {GetResponseCommand(0x0F), "EE C0 00 00 0F"},
      // P3 is the data's length when there is data, whatever Le says.
      {Command(0xA0, Instruction::VerifyChv, 0x00, 0x02, "12", 9), "A0 20 00 02 02 31 32"},
  };
  for (const auto& row : rows) EXPECT_EQ(Spaced(row.command.Apdu()), row.apdu);
}

TEST(Command, OffsetsAreEncodedAsTheCardPanelEncodesThem) {
  // Covers every offset from 0 through 2249. ASSERT stops at the first offset that differs and
  // prints it.
  for (std::size_t offset = 0; offset < 2250; ++offset) {
    const Command read = ReadBinaryCommand(offset, 250);
    // The command layer has to place the offset exactly as the panel's OffsetP1 and OffsetP2 do,
    // otherwise reads and writes would reach a different place than the panel shows.
    ASSERT_EQ(read.p1, OffsetP1(static_cast<int>(offset))) << offset;
    ASSERT_EQ(read.p2, OffsetP2(static_cast<int>(offset))) << offset;
    // A write with one byte of data must put its offset in the same P1 and P2 as a read, so a
    // write goes back to the place the read came from.
    const Command write = UpdateBinaryCommand(offset, "x");
    ASSERT_EQ(write.p1, read.p1);
    ASSERT_EQ(write.p2, read.p2);
  }
}

// Every test here starts from a card record with handle 0x2000 and protocol T=0, so it can check
// that Transmit received exactly those values.
class SendTest : public ::testing::Test {
 protected:
  SendTest() {
    card.hCard = 0x2000;
    card.ActiveProtocol = pcsc::kProtocolT0;
  }
  FakePcsc pcsc;
  Module1 card;
};

TEST_F(SendTest, SendsOnTheConnectionAndReadsTheAnswer) {
  // The last two bytes of the answer are the status words 90 00, and the three bytes before them,
  // 41 42 43, become the data "ABC".
  pcsc.Queue("Transmit", Answer("41 42 43 90 00"));
  const Response response = Send(pcsc, card, ReadBinaryCommand(1, 3));
  const auto& call = pcsc.Last("Transmit");
  EXPECT_EQ(call.handle, 0x2000u);
  EXPECT_EQ(call.a, pcsc::kProtocolT0);
  EXPECT_EQ(call.bytes, Hex("EE B0 00 01 03"));
  EXPECT_EQ(call.length, 255u);  // the room the exchange fields offer too
  EXPECT_TRUE(response.Answered());
  EXPECT_TRUE(response.Ok());
  EXPECT_EQ(response.Data(), "ABC");
  EXPECT_EQ(response.Sw1(), 0x90);
  EXPECT_EQ(response.Sw2(), 0x00);
  EXPECT_EQ(response.Meaning(), "Normal processing");
  // LastResult holds the outcome of Transmit, which is 0 here because the call succeeded.
  EXPECT_EQ(card.LastResult, 0u);
}

// What counts as an answer: status words from a call that succeeded.
TEST_F(SendTest, AnAnswerNeedsStatusWordsFromACallThatSucceeded) {
  FakeReply leftRoom;  // a failed call that leaves the room offered as the length
  leftRoom.result = pcsc::kRemovedCard;
  leftRoom.length = 255;
  // Answered needs a successful call and at least two bytes. Ok also needs exactly 90 00, so "90
  // 01" counts as answered but not Ok. A failed call is never answered, even when it leaves 90 00
  // in the buffer, but its byte count is still kept as it stands.
  const struct {
    const char* title;
    FakeReply reply;
    bool answered, ok;
    std::size_t bytes;
    const char* data;
  } rows[] = {
      {"90 00 alone", Answer("90 00"), true, true, 2, ""},
      {"an error", Answer("6B 00"), true, false, 2, ""},
      {"90 with another SW2", Answer("90 01"), true, false, 2, ""},
      {"one byte", Answer("6F"), false, false, 1, ""},
      {"nothing", Answer(""), false, false, 0, ""},
      {"a failed call", Answer(Hex("90 00"), pcsc::kRemovedCard), false, false, 2, ""},
      {"a failed call leaving the room", leftRoom, false, false, 255, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    pcsc.Queue("Transmit", row.reply);
    const Response response = Send(pcsc, card, SelectFileCommand("\x9F\x01"));
    EXPECT_EQ(response.Answered(), row.answered);
    EXPECT_EQ(response.Ok(), row.ok);
    EXPECT_EQ(response.bytes.size(), row.bytes);
    EXPECT_EQ(response.Data(), row.data);
    // LastResult follows each reply's result, whether the call succeeded or failed.
    EXPECT_EQ(card.LastResult, row.reply.result);
    // When there is no answer, Meaning is empty and Sw1 reads 0 instead of whatever bytes are left
    // over.
    if (!row.answered) {
      EXPECT_EQ(response.Meaning(), "");
      EXPECT_EQ(response.Sw1(), 0);
    }
  }
  // The room left in place yields zero bytes, never an earlier answer's.
  EXPECT_EQ(pcsc.Last("Transmit").length, 255u);
}

// The room offered for the answer is at least 255 bytes and grows to Le plus the two status words:
// Le 0xFF gives 255 + 2 = 257. A command with data and no Le gets the base 255.
TEST_F(SendTest, OffersRoomForTheWholeAnswerItAsksFor) {
  pcsc.SetDefault("Transmit", Answer("90 00"));
  Send(pcsc, card, GetResponseCommand(0xFF));
  EXPECT_EQ(pcsc.Last("Transmit").length, 257u);
  Send(pcsc, card, UpdateBinaryCommand(0, std::string(250, 'x')));
  EXPECT_EQ(pcsc.Last("Transmit").length, 255u);
}

// A single P3 byte can give a data length of at most 255, so 256 bytes cannot be sent. Send
// returns with sent set to false and does not call Transmit.
TEST_F(SendTest, ACommandWithTooMuchDataIsNotSent) {
  // A marker value set beforehand, so the test can see that Send left LastResult untouched.
  card.LastResult = 0x1234;
  const Response response = Send(pcsc, card, UpdateBinaryCommand(0, std::string(256, 'x')));
  EXPECT_FALSE(response.sent);
  EXPECT_FALSE(response.Answered());
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
  EXPECT_EQ(card.LastResult, 0x1234u);
}

// 98 04 means a PIN or PUK the card compared and refused (one try less) after a PIN command,
// and an access condition after a file command, which uses no try.
TEST(StatusWordMeaning, DependsOnTheCommandAnswered) {
  const std::string wrongPin = "Wrong PIN or PUK (one try less)";
  const std::string access = "Access condition not fulfilled: verify CHV 1 or CHV 2 first";
  const struct {
    Instruction instruction;
    int sw1, sw2;
    std::string meaning;
  } rows[] = {
      {Instruction::VerifyChv, 0x98, 0x04, wrongPin},
      {Instruction::ChangeChv, 0x98, 0x04, wrongPin},
      {Instruction::UnblockChv, 0x98, 0x04, wrongPin},
      {Instruction::EnableChv, 0x98, 0x04, wrongPin},
      {Instruction::DisableChv, 0x98, 0x04, wrongPin},
      {Instruction::ReadBinary, 0x98, 0x04, access},
      {Instruction::UpdateBinary, 0x98, 0x04, access},
      {Instruction::SelectFile, 0x94, 0x04, "File ID not found"},
      {Instruction::VerifyChv, 0x98, 0x40, "PIN or PUK blocked"},
      {Instruction::ReadBinary, 0x90, 0x00, "Normal processing"},
  };
  for (const auto& row : rows) {
    // The same expected text is checked twice: once through the free StatusWordMeaning on the raw
    // INS byte, and once through Response::Meaning. This keeps the two ways of getting the text in
    // step.
    const std::uint8_t ins = InsByte(row.instruction);
    EXPECT_EQ(StatusWordMeaning(ins, static_cast<std::uint8_t>(row.sw1),
                                static_cast<std::uint8_t>(row.sw2)),
              row.meaning)
        << static_cast<int>(ins);
    // A hand-built Response with sent set to true and exactly two bytes counts as answered, so
    // Meaning reads these status words with the instruction stored in the Response.
    Response response;
    response.instruction = row.instruction;
    response.sent = true;
    response.bytes = {static_cast<char>(row.sw1), static_cast<char>(row.sw2)};
    EXPECT_EQ(response.Meaning(), row.meaning);
  }
  // An instruction the card does not know: both readings.
  EXPECT_EQ(StatusWordMeaning(0x12, 0x98, 0x04),
            "Access condition not fulfilled, or wrong PIN/PUK (one try less)");
}

// Holding the card: the calls made, in order, for each way it can go.
TEST_F(SendTest, HoldingTheCardSelectsTheFileAgainInsideOneTransaction) {
  // A reply that makes BeginTransaction fail, so the card cannot be held.
  FakeReply refused;
  refused.result = pcsc::kSharingViolation;
  // The expected trail lists the calls in order: Begin, the select APDU in spaced form, Work, then
  // End. When the select is refused or fails, Work is left out but End still runs. When Begin
  // itself fails, nothing follows it, not even End. An answer of 9F 0F counts as a successful
  // select.
  const struct {
    const char* title;
    std::optional<std::string> file;
    std::vector<std::pair<std::string, FakeReply>> replies;
    std::vector<std::string> calls;
    bool worked;
  } rows[] = {
      {"no file named", std::nullopt, {}, {"Begin", "Work", "End"}, true},
      {"the file selected again",
       std::string("\x9F\x03", 2),
       {},
       {"Begin", "EE A4 00 00 02 9F 03", "Work", "End"},
       true},
      {"a GSM-style answer waiting counts as taken",
       std::string("\x9F\x03", 2),
       {{"Transmit", Answer("9F 0F")}},
       {"Begin", "EE A4 00 00 02 9F 03", "Work", "End"},
       true},
      {"the select refused",
       std::string("\x9F\x03", 2),
       {{"Transmit", Answer("94 04")}},
       {"Begin", "EE A4 00 00 02 9F 03", "End"},
       false},
      {"the select fails",
       std::string("\x9F\x03", 2),
       {{"Transmit", Answer({}, pcsc::kRemovedCard)}},
       {"Begin", "EE A4 00 00 02 9F 03", "End"},
       false},
      {"the card cannot be held",
       std::string("\x9F\x03", 2),
       {{"BeginTransaction", refused}},
       {"Begin"},
       false},
  };
  // Every row that queues no Transmit reply gets 90 00 from the select.
  pcsc.SetDefault("Transmit", Answer("90 00"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // The recorded calls are cleared for each row, so the trail holds only that row's calls.
    pcsc.calls.clear();
    for (const auto& [function, reply] : row.replies) pcsc.Queue(function, reply);
    std::vector<std::string> trail;
    std::size_t seen = 0;
    // Turns the calls recorded since the last run into trail entries. Each Transmit becomes its
    // spaced APDU, and every other call must use the card handle, with EndTransaction leaving the
    // card. It runs inside the work and again afterwards, so the trail shows exactly where Work
    // fell among the calls.
    auto catchUp = [&] {
      for (; seen < pcsc.calls.size(); ++seen) {
        const testing::FakeCall& call = pcsc.calls[seen];
        if (call.function == "Transmit") {
          trail.push_back(Spaced(std::string(call.bytes.begin(), call.bytes.end())));
          continue;
        }
        EXPECT_EQ(call.handle, card.hCard);
        if (call.function == "EndTransaction") {
          EXPECT_EQ(call.a, pcsc::kLeaveCard);
        }
        trail.push_back(call.function == "BeginTransaction" ? "Begin" : "End");
      }
    };
    const CardHold hold = HoldingTheCard(pcsc, card, row.file, [&] {
      catchUp();
      trail.push_back("Work");
    });
    catchUp();
    EXPECT_EQ(trail, row.calls);
    EXPECT_EQ(hold.worked, row.worked);
    // selected holds a value whenever a file was named and Begin returned 0, even when the select
    // was then refused or failed. So selected records that a select was made, not that it
    // succeeded.
    EXPECT_EQ(hold.selected.has_value(), row.file.has_value() && hold.begun == 0);
  }
}

}  // namespace
}  // namespace telvar
