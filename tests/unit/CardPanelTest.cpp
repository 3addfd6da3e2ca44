/*
 * Checks the card panel against a recording PC/SC fake and a scripted view, with no reader or
 * widgets involved. FakePcsc logs every call and answers from per-function queues, and falls back
 * to 90 00 for Transmit. FakePanelView supplies the user's inputs and collects every message box.
 * Each test sets view fields, calls one panel action, then checks the bytes of the last Transmit,
 * the message texts and the data field. The panel is built over the fixture's members, so what one
 * call leaves behind, such as the selected file, carries into the next call in the same test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "card/Conversions.h"
#include "card/PcscConstants.h"
#include "panel/CardCommands.h"
#include "panel/CardPanel.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::Hex;

// Stands in for the card panel's widgets and the PIN dialog.
class FakePanelView : public CardPanelView {
 public:
  // Records every text in order, then calls the hook if one is set, so a test can place each
  // message box among the PC/SC calls made before it.
  void ShowMessage(const std::string& text, MessageIcon) override {
    messages.push_back(text);
    if (onMessage) onMessage(text);
  }
  int SelectedFileOption() override { return fileOption; }
  int OffsetValue() override { return offset; }
  int LengthValue() override { return length; }
  // Logs the count the panel asked for. It refuses only when the character with no byte lies
  // inside the first count characters: with noByteAt 1, a count of 1 gives "A" and a count of 2
  // gives nothing. substr clamps, so "ABC" asked for 8 comes back as three characters and the
  // panel has to pad it.
  std::optional<std::string> Text2Bytes(std::size_t count) override {
    countsAsked.push_back(count);
    if (noByteAt && *noByteAt < count) return std::nullopt;
    return text2.substr(0, count);
  }
  void SetText2Bytes(const std::string& bytes) override { text2 = bytes; }
  // With no answers queued, the dialog is confirmed on the offered default. Otherwise the answers
  // are used front first, and a queued nullopt stands for the dialog being closed.
  std::optional<std::string> AskPin(const std::string& prompt,
                                    const std::string& defaultValue) override {
    prompts.push_back(prompt);
    defaultsOffered.push_back(defaultValue);
    if (pinAnswers.empty()) return defaultValue;  // OK on the default
    const std::optional<std::string> answer = pinAnswers.front();
    pinAnswers.pop_front();
    return answer;  // nothing: closed with the title-bar button
  }

  // The defaults give offset 1 and length 1, which is the 00 01 01 header seen in the tests that
  // do not set them.
  int fileOption = 0;
  int offset = 1;
  int length = 1;
  std::string text2;
  // Where the field holds a character that has no byte (one past text2's bytes counts too).
  std::optional<std::size_t> noByteAt;
  // Lets a test check that the panel asks for the data field exactly once and with exactly the
  // length.
  std::vector<std::size_t> countsAsked;
  std::deque<std::optional<std::string>> pinAnswers;
  std::vector<std::string> messages;
  std::vector<std::string> prompts;
  std::vector<std::string> defaultsOffered;
  std::function<void(const std::string&)> onMessage;
};

class CardPanelTest : public ::testing::Test {
 protected:
  // Every Transmit without a queued answer succeeds with 90 00. The handle 0x55 lets the
  // transaction test check the handle passed to the other PC/SC calls.
  CardPanelTest() : panel(pcsc, card, exchange, view, PinDefaults{}) {
    card.hCard = 0x55;
    pcsc.SetDefault("Transmit", Answer("90 00"));
  }

  // Only the most recent Transmit is returned, so each check sees what the latest command sent.
  std::vector<std::uint8_t> Sent() const { return pcsc.Last("Transmit").bytes; }

  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  FakePanelView view;
  // The panel is declared last, so the members it is given are constructed before it.
  CardPanel panel;
};

// Option 3 becomes the file ID 9F 03 after the EE A4 00 00 02 header, and the exchange keeps the
// ID it sent.
TEST_F(CardPanelTest, SelectFileSendsTheChosenFileId) {
  view.fileOption = 3;
  panel.SelectFile();
  EXPECT_EQ(Sent(), Hex("EE A4 00 00 02 9F 03"));
  EXPECT_THAT(view.messages, ElementsAre("Response 90 0"));
  EXPECT_EQ(exchange.FileId.str(), "\x9F\x03");
}

// An answer of 94 04 shows a named message first and then the raw response.
TEST_F(CardPanelTest, SelectFileOfAnUnknownFileShowsTwoBoxes) {
  pcsc.Queue("Transmit", Answer("94 04"));
  panel.SelectFile();
  EXPECT_THAT(view.messages, ElementsAre("File ID Not Found", "Response 94 4"));
}

// The offset is split into a high and a low byte and the length is the fifth byte. For example,
// 2000 is 0x07D0, which gives 07 D0, and 256 gives 01 00. Write sends the five header bytes plus
// exactly length bytes taken from the 255 x's.
TEST_F(CardPanelTest, ReadAndWriteSendOffsetAndLength) {
  struct Case {
    int offset, length;
    std::string header;
  };
  for (const Case& c : {Case{1, 1, "00 01 01"}, Case{256, 16, "01 00 10"},
                        Case{255, 250, "00 FF FA"}, Case{2000, 250, "07 D0 FA"}}) {
    view.offset = c.offset;
    view.length = c.length;
    panel.ReadBinary();
    EXPECT_EQ(Sent(), Hex("EE B0 " + c.header)) << c.offset;
    view.text2 = std::string(255, 'x');
    panel.WriteBinary();
    const std::vector<std::uint8_t> sent = Sent();
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(c.length + 5));
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 5), Hex("EE D6 " + c.header));
  }
}

// The answer holds 16 data bytes followed by 90 00. Only the data lands in the field, padded with
// spaces to 255 characters; the status words do not.
TEST_F(CardPanelTest, ReadBinaryFillsTheDataFieldWithSpacesTo255) {
  view.length = 16;
  pcsc.Queue("Transmit", Answer("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00"));
  panel.ReadBinary();
  ASSERT_EQ(view.text2.size(), 255u);
  EXPECT_EQ(view.text2.substr(0, 16), std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16));
  EXPECT_EQ(view.text2.substr(16), std::string(239, ' '));
  EXPECT_THAT(view.messages, ElementsAre("Response 90 0"));
}

// "ABC" with length 8 gets five 0x20 bytes. An empty field with length 3 becomes three spaces.
TEST_F(CardPanelTest, WriteBinaryPadsShortDataWithSpaces) {
  view.length = 8;
  view.text2 = "ABC";
  panel.WriteBinary();
  EXPECT_EQ(Sent(), Hex("EE D6 00 01 08 41 42 43 20 20 20 20 20"));
  view.text2 = "";
  view.length = 3;
  panel.WriteBinary();
  EXPECT_EQ(Sent(), Hex("EE D6 00 01 03 20 20 20"));
}

// A character without a byte blocks Write Binary only when it lies within the length: beyond it,
// it is not sent.
TEST_F(CardPanelTest, WriteBinaryRefusesACharacterWithoutAByteOnlyWithinTheLength) {
  struct Case {
    int length;
    std::size_t noByteAt;
    const char* sent;  // nullptr: refused
  };
  // Traced cases: length 1 with noByteAt 1 sends "A". Length 2 with noByteAt 1 is refused, and so
  // is length 1 with noByteAt 0. Length 3 with noByteAt 3 sends ABC, but length 4 reaches position
  // 3, one past "ABC", and is refused.
  for (const Case& c : {Case{1, 1, "EE D6 00 01 01 41"}, Case{2, 1, nullptr}, Case{1, 0, nullptr},
                        Case{3, 3, "EE D6 00 01 03 41 42 43"}, Case{4, 3, nullptr}}) {
    // Tags each case with length*100 plus noByteAt, for example 401 for the last case.
    SCOPED_TRACE(c.length * 100 + static_cast<int>(c.noByteAt));
    // Clears the records on each pass so that the call count and the single-message check cover
    // only this case.
    pcsc.calls.clear();
    view.messages.clear();
    view.countsAsked.clear();
    view.text2 = "ABC";
    view.noByteAt = c.noByteAt;
    view.length = c.length;
    panel.WriteBinary();
    EXPECT_THAT(view.countsAsked, ElementsAre(static_cast<std::size_t>(c.length)));
    ASSERT_EQ(view.messages.size(), 1u);
    if (c.sent != nullptr) {
      EXPECT_EQ(Sent(), Hex(c.sent));
      EXPECT_EQ(view.messages[0], "Response 90 0");
    } else {
      EXPECT_EQ(pcsc.Count("Transmit"), 0);
      EXPECT_THAT(view.messages[0], ::testing::HasSubstr("Nothing was sent"));
    }
  }
}

TEST_F(CardPanelTest, ClearBufferEmptiesTheDataFieldAndSendsNothing) {
  view.text2 = "data";
  panel.ClearBuffer();
  EXPECT_EQ(view.text2, "");
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
}

// The removed-card failure must be reported as a failure, not as the earlier 90 00. A one-byte
// answer has no status words and is reported with code 0. The failed read leaves the data field
// untouched.
TEST_F(CardPanelTest, AFailedExchangeIsNotReportedAsTheCardsAnswer) {
  // A first command leaves 90 00 behind; the next one never reaches the card.
  panel.SelectFile();
  view.text2 = "kept";
  FakeReply removed;
  removed.result = pcsc::kRemovedCard;
  pcsc.Queue("Transmit", removed);
  panel.ReadBinary();
  FakeReply oneByte = Answer("6F");
  pcsc.Queue("Transmit", oneByte);
  panel.SelectFile();
  EXPECT_THAT(
      view.messages,
      ElementsAre("Response 90 0", "Card command failed: The card has been removed (0x80100069)",
                  "Card command failed: the card's answer of 1 byte holds no status words "
                  "(0x00000000)"));
  EXPECT_EQ(view.text2, "kept");
}

// The selected file belongs to the card, and another program sharing the card may select
// another between two of ours. Each file command therefore holds the card in a transaction and,
// once the user has selected a file through the panel, selects it again inside it; before any
// Select File nothing is added but the transaction. Messages come after the transaction ends.
TEST_F(CardPanelTest, FileCommandsHoldTheCardAndSelectTheUsersFileAgainInside) {
  std::vector<std::string> trail;  // calls and message boxes, in the order they happened
  std::size_t seen = 0;
  // Appends the PC/SC calls not yet copied, so repeated calls never copy one twice. A Transmit is
  // spelled in hex with the last character of BytesToHex's output dropped, so entries match the
  // expected strings.
  auto catchUp = [&] {
    for (; seen < pcsc.calls.size(); ++seen) {
      const testing::FakeCall& call = pcsc.calls[seen];
      std::string entry = call.function;
      if (call.function == "Transmit") {
        std::vector<std::uint8_t> bytes = call.bytes;
        entry += " " + BytesToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
        entry.pop_back();
      } else {
        // Every call other than Transmit must carry the card's handle, and the transaction must
        // end by leaving the card.
        EXPECT_EQ(call.handle, card.hCard) << call.function;
        if (call.function == "EndTransaction") {
          EXPECT_EQ(call.a, pcsc::kLeaveCard);
        }
      }
      trail.push_back(entry);
    }
  };
  // Catching up before adding the box puts every call made before the message ahead of it, which
  // proves that messages come only after EndTransaction.
  view.onMessage = [&](const std::string& text) {
    catchUp();
    trail.push_back("box: " + text);
  };
  FakeReply removed;
  removed.result = pcsc::kRemovedCard;
  // Sends the one byte 0x78 at the default offset 1 and length 1.
  auto write = [&] {
    view.text2 = "x";
    panel.WriteBinary();
  };
  const std::string gone = "box: Card command failed: The card has been removed (0x80100069)";

  // The steps share one panel and run in order. Re-selecting starts only after the third step
  // selects 9F 03, and the later steps depend on that.
  const struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, FakeReply>> replies;
    std::vector<std::string> expected;
  } steps[] = {
      {"read before any select",
       [&] { panel.ReadBinary(); },
       {},
       {"BeginTransaction", "Transmit EE B0 00 01 01", "EndTransaction", "box: Response 90 0"}},
      {"write before any select",
       write,
       {},
       {"BeginTransaction", "Transmit EE D6 00 01 01 78", "EndTransaction", "box: Response 90 0"}},
      {"select 9F 03",
       [&] {
         view.fileOption = 3;
         panel.SelectFile();
       },
       {},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 03", "EndTransaction",
        "box: Response 90 0"}},
      {"read selects 9F 03 again",
       [&] { panel.ReadBinary(); },
       {},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 03", "Transmit EE B0 00 01 01",
        "EndTransaction", "box: Response 90 0"}},
      {"write selects 9F 03 again",
       write,
       {},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 03", "Transmit EE D6 00 01 01 78",
        "EndTransaction", "box: Response 90 0"}},
      {"a refused select leaves the card's selection",
       [&] {
         // The refused select of 9F 01 does not replace 9F 03, as the write that follows shows by
         // selecting 9F 03 again.
         view.fileOption = 1;
         panel.SelectFile();
         write();
       },
       {{"Transmit", Answer("94 04")}},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 01", "EndTransaction",
        "box: File ID Not Found", "box: Response 94 4", "BeginTransaction",
        "Transmit EE A4 00 00 02 9F 03", "Transmit EE D6 00 01 01 78", "EndTransaction",
        "box: Response 90 0"}},
      {"no transaction, nothing sent",
       write,
       {{"BeginTransaction", removed}},
       {"BeginTransaction", gone}},
      {"the file cannot be selected again",
       write,
       {{"Transmit", Answer("6A 82")}},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 03", "EndTransaction",
        "box: Write Binary was not sent: selecting the file 9F 03 again was answered Response "
        "6A 82."}},
      {"selecting again fails",
       [&] { panel.ReadBinary(); },
       {{"Transmit", removed}},
       {"BeginTransaction", "Transmit EE A4 00 00 02 9F 03", "EndTransaction", gone}},
  };
  // Each step's replies are queued before it runs, so they answer the first matching calls of that
  // step.
  for (const auto& step : steps) {
    for (const auto& [function, reply] : step.replies) pcsc.Queue(function, reply);
    trail.clear();
    step.act();
    catchUp();
    EXPECT_EQ(trail, step.expected) << step.what;
  }
}

// Four uppercase hex digits. The loop checks that P1 and P2 are the high and low bytes for every
// offset from 1 to 2000.
TEST_F(CardPanelTest, SliderLabelsShowFourHexDigits) {
  EXPECT_EQ(FourDigitHex(1), "0001");
  EXPECT_EQ(FourDigitHex(256), "0100");
  EXPECT_EQ(FourDigitHex(2000), "07D0");
  EXPECT_EQ(FourDigitHex(250), "00FA");
  EXPECT_EQ(FourDigitHex(16), "0010");
  for (int offset = 1; offset <= 2000; ++offset) {
    ASSERT_EQ(OffsetP1(offset), offset >> 8) << offset;
    ASSERT_EQ(OffsetP2(offset), offset & 0xFF);
  }
}

// The plain form prints each byte in hex without a leading zero, so 0x00 becomes 0 and 0x04
// becomes 4. In these cases the verdict is OK only for an SW1 of 0x90, including 90 6B.
TEST(ResponseMessage, PlainAndVerdictForms) {
  struct Case {
    int sw1, sw2;
    std::string plain, verdict;
  };
  const std::vector<Case> cases = {
      {0x90, 0x00, "Response 90 0", "Response OK - 90 0"},
      {0x98, 0x04, "Response 98 4", "Response ERROR - 98 4 Refer to User guide"},
      {0x90, 0x6B, "Response 90 6B", "Response OK - 90 6B"},
      {0x6B, 0x00, "Response 6B 0", "Response ERROR - 6B 0 Refer to User guide"},
      {0x00, 0x00, "Response 0 0", "Response ERROR - 0 0 Refer to User guide"},
  };
  for (const Case& c : cases) {
    // The record takes SW2 first and SW1 second.
    const StatusWordsRecord sw{static_cast<std::int16_t>(c.sw2), static_cast<std::int16_t>(c.sw1)};
    EXPECT_EQ(ResponseMessage(sw, false), c.plain);
    EXPECT_EQ(ResponseMessage(sw, true), c.verdict);
  }
}

// Spaces are trimmed from both ends while inner spaces are kept, and the result is filled to eight
// bytes with 0xFF. Eight characters pass unchanged, and an empty or all-space PIN becomes eight
// 0xFF bytes.
TEST(BuildPinBlock, TrimsAndFillsWithFF) {
  const std::string ff(1, '\xFF');
  EXPECT_EQ(BuildPinBlock("8059"), "8059" + ff + ff + ff + ff);
  EXPECT_EQ(BuildPinBlock(""), std::string(8, '\xFF'));
  EXPECT_EQ(BuildPinBlock("    "), std::string(8, '\xFF'));
  EXPECT_EQ(BuildPinBlock("8059 "), "8059" + ff + ff + ff + ff);
  EXPECT_EQ(BuildPinBlock(" 12 3"), "12 3" + ff + ff + ff + ff);
  EXPECT_EQ(BuildPinBlock("60418295"), "60418295");
}

// Each PIN button: the bytes sent with the defaults confirmed, and the messages shown.
struct PinCase {
  PinCommand command;
  // The whole APDU in hex, sent after every offered default was confirmed.
  std::string sent;
  std::vector<std::string> prompts;   // the dialog's prompt at each opening
  std::vector<std::string> defaults;  // the value offered at each opening
  std::vector<std::string> messages;  // answered 90 00
};

// With default settings, CHV1 offers 8059, CHV2 offers 2906, a new PIN offers 7373 and the PUK
// offers 60418295. Change sends the current block then the new one, 16 bytes in all. Unblock sends
// the PUK block first and uses P2 00 for CHV1 and 02 for CHV2.
TEST_F(CardPanelTest, EveryPinButtonSendsItsCommand) {
  const std::string pin = "Please enter the pincode", puk = "Please enter the PUK Code";
  const std::vector<PinCase> cases = {
      {PinCommand::VerifyChv1,
       "EE 20 00 01 08 38 30 35 39 FF FF FF FF",
       {pin},
       {"8059"},
       {"Response OK - 90 0"}},
      {PinCommand::VerifyChv2,
       "EE 20 00 02 08 32 39 30 36 FF FF FF FF",
       {pin},
       {"2906"},
       {"Response OK - 90 0"}},
      {PinCommand::EnableChv1,
       "EE 28 00 01 08 38 30 35 39 FF FF FF FF",
       {pin},
       {"8059"},
       {"Response OK - 90 0"}},
      {PinCommand::DisableChv1,
       "EE 24 00 01 08 38 30 35 39 FF FF FF FF",
       {pin},
       {"8059"},
       {"Response OK - 90 0"}},
      {PinCommand::ChangeChv1,
       "EE 24 00 01 10 38 30 35 39 FF FF FF FF 37 33 37 33 FF FF FF FF",
       {pin, pin},
       {"8059", "7373"},
       {"At the next screen enter the Current Pincode", "At the next screen enter the NEW Pincode",
        "Response OK - 90 0", "Pincode changed."}},
      {PinCommand::ChangeChv2,
       "EE 24 00 02 10 32 39 30 36 FF FF FF FF 37 33 37 33 FF FF FF FF",
       {pin, pin},
       {"2906", "7373"},
       {"At the next screen enter the Current Pincode", "At the next screen enter the NEW Pincode",
        "Response OK - 90 0", "Pincode changed."}},
      {PinCommand::UnblockChv1,
       "EE 2C 00 00 10 36 30 34 31 38 32 39 35 38 30 35 39 FF FF FF FF",
       {pin, puk},
       {"8059", "60418295"},
       {"At the next screen enter the New Pincode", "At the next screen enter the Current PUK 1",
        "Response OK - 90 0", "PIN code has been changed."}},
      {PinCommand::UnblockChv2,
       "EE 2C 00 02 10 36 30 34 31 38 32 39 35 32 39 30 36 FF FF FF FF",
       {pin, puk},
       {"2906", "60418295"},
       {"At the next screen enter the New Pincode", "At the next screen enter the Current PUK 2",
        "Response OK - 90 0", "PIN code has been changed."}},
  };
  for (const PinCase& c : cases) {
    view.messages.clear();
    view.prompts.clear();
    view.defaultsOffered.clear();
    panel.RunPinCommand(c.command);
    EXPECT_EQ(Sent(), Hex(c.sent)) << c.sent;
    EXPECT_EQ(view.prompts, c.prompts) << c.sent;
    EXPECT_EQ(view.defaultsOffered, c.defaults) << c.sent;
    EXPECT_EQ(view.messages, c.messages) << c.sent;
    // After each PIN command the send buffer must be all spaces, for its full length.
    EXPECT_EQ(exchange.SendBuffer.str(), std::string(kExchangeBufferLength, ' '));
  }
}

// Both 98 04 and 98 40 give the error verdict. Change uses the wording "Pincode", and Unblock uses
// "PIN code".
TEST_F(CardPanelTest, ARefusedPinGivesTheErrorVerdictAndTheUnchangedMessage) {
  pcsc.Queue("Transmit", Answer("98 04"));
  panel.RunPinCommand(PinCommand::ChangeChv1);
  EXPECT_THAT(view.messages,
              ElementsAre(::testing::_, ::testing::_, "Response ERROR - 98 4 Refer to User guide",
                          "Pincode has not been changed."));
  pcsc.Queue("Transmit", Answer("98 40"));
  view.messages.clear();
  panel.RunPinCommand(PinCommand::UnblockChv2);
  EXPECT_EQ(view.messages.back(), "PIN code has not been changed.");
}

// "12 " is trimmed to 12 and filled with six FF bytes, while the eight-character entry is sent
// unchanged.
TEST_F(CardPanelTest, TypedPinsAreSentAsEntered) {
  view.pinAnswers = {std::string("12 "), std::string("ABCDEFGH")};
  panel.RunPinCommand(PinCommand::ChangeChv2);
  EXPECT_EQ(Sent(), Hex("EE 24 00 02 10 31 32 FF FF FF FF FF FF 41 42 43 44 45 46 47 48"));
}

// Closing the second dialog sends nothing, but the two hint messages shown before it remain.
// Closing the only dialog of a verify also sends nothing.
TEST_F(CardPanelTest, ClosingThePinDialogCancelsTheCommand) {
  view.pinAnswers = {std::string("1111"), std::nullopt};
  panel.RunPinCommand(PinCommand::ChangeChv1);
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
  EXPECT_THAT(view.messages, ElementsAre("At the next screen enter the Current Pincode",
                                         "At the next screen enter the NEW Pincode"));
  view.pinAnswers = {std::nullopt};
  panel.RunPinCommand(PinCommand::VerifyChv1);
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
}

// The 90 00 left by the select must not turn a removed card into a success.
TEST_F(CardPanelTest, AFailedPinExchangeSaysThePinWasNotChanged) {
  panel.SelectFile();  // leaves 90 00 in the status words
  FakeReply removed;
  removed.result = pcsc::kRemovedCard;
  pcsc.Queue("Transmit", removed);
  view.messages.clear();
  panel.RunPinCommand(PinCommand::UnblockChv1);
  EXPECT_THAT(view.messages,
              ElementsAre(::testing::_, ::testing::_,
                          "Card command failed: The card has been removed (0x80100069)",
                          "PIN code has not been changed."));
}

// Runs every command against a success, a refusal, an answer too short for status words, and a
// removed card. After each run the secret must be gone from the send buffer, and no message may
// hold it in either form checked.
TEST_F(CardPanelTest, NoPinOrPukReachesAMessageOrOutlivesItsCommand) {
  const std::string secret = "97531";
  const PinCommand all[] = {PinCommand::VerifyChv1,  PinCommand::VerifyChv2, PinCommand::EnableChv1,
                            PinCommand::DisableChv1, PinCommand::ChangeChv1, PinCommand::ChangeChv2,
                            PinCommand::UnblockChv1, PinCommand::UnblockChv2};
  FakeReply removed;
  removed.result = pcsc::kRemovedCard;
  for (const FakeReply& answer : {Answer("90 00"), Answer("98 04"), Answer("6F"), removed}) {
    for (PinCommand command : all) {
      view.pinAnswers = {secret, secret};
      pcsc.Queue("Transmit", answer);
      panel.RunPinCommand(command);
      EXPECT_EQ(exchange.SendBuffer.str().find(secret), std::string::npos);
    }
  }
  for (const std::string& message : view.messages) {
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ(message.find("3937353331"), std::string::npos) << message;
  }
}

// In this order, Unblock CHV2 offers the second and fourth values, and Change CHV1 offers the
// first and third.
TEST_F(CardPanelTest, DefaultsComeFromTheSettings) {
  PinDefaults defaults{"1111", "2222", "3333", "44444444"};
  CardPanel configured(pcsc, card, exchange, view, defaults);
  configured.RunPinCommand(PinCommand::UnblockChv2);
  EXPECT_THAT(view.defaultsOffered, ElementsAre("2222", "44444444"));
  view.defaultsOffered.clear();
  configured.RunPinCommand(PinCommand::ChangeChv1);
  EXPECT_THAT(view.defaultsOffered, ElementsAre("1111", "3333"));
}

}  // namespace
}  // namespace telvar

namespace telvar {
namespace {

// A command the user cancelled while it waited: one message, worded by what the command can
// do (never "failed", never a second message about a PIN that may have changed).
TEST_F(CardPanelTest, ACancelledCommandSaysWhatItMayHaveDone) {
  FakeReply cancelled;
  cancelled.result = pcsc::kCancelled;
  const struct {
    const char* name;
    std::function<void(CardPanel&)> run;
    const char* message;
  } rows[] = {
      {"Select File", [](CardPanel& p) { p.SelectFile(); },
       "Select File cancelled: nothing on the card has changed."},
      {"Read Binary", [](CardPanel& p) { p.ReadBinary(); },
       "Read Binary cancelled: nothing on the card has changed."},
      {"Write Binary", [](CardPanel& p) { p.WriteBinary(); },
       "Write Binary cancelled: the data may have been written. Read the file back to check."},
      {"Verify CHV 1", [](CardPanel& p) { p.RunPinCommand(PinCommand::VerifyChv1); },
       "The PIN command cancelled: the card may have checked the PIN. If it was wrong, one try "
       "may be used."},
      {"Change CHV 2", [](CardPanel& p) { p.RunPinCommand(PinCommand::ChangeChv2); },
       "The PIN command cancelled: the card may have checked the PIN. If it was wrong, one try "
       "may be used."},
  };
  // Each row cancels the next Transmit. The PIN rows reach it only after their dialogs have been
  // confirmed on the defaults.
  for (const auto& row : rows) {
    pcsc.Queue("Transmit", cancelled);
    view.messages.clear();
    row.run(panel);
    ASSERT_FALSE(view.messages.empty()) << row.name;
    EXPECT_EQ(view.messages.back(), row.message) << row.name;
    const int cancelMessages = static_cast<int>(
        std::count(view.messages.begin(), view.messages.end(), std::string(row.message)));
    EXPECT_EQ(cancelMessages, 1) << row.name;
    // A cancelled command must not read as a failure, and it must not add a follow-up message that
    // starts with "changed." or "Pincode".
    EXPECT_EQ(std::count_if(view.messages.begin(), view.messages.end(),
                            [](const std::string& m) {
                              return m.find("failed") != std::string::npos ||
                                     m.find("changed.") == 0 || m.find("Pincode") == 0;
                            }),
              0)
        << row.name;
  }
  // A transaction the user gave up on before it began: nothing was sent.
  FakeReply notBegun;
  // A cancel while waiting to begin the transaction gives the same single message as a read
  // cancelled at Transmit.
  notBegun.result = pcsc::kCancelled;
  pcsc.Queue("BeginTransaction", notBegun);
  view.messages.clear();
  panel.ReadBinary();
  EXPECT_THAT(view.messages,
              ElementsAre("Read Binary cancelled: nothing on the card has changed."));
}

}  // namespace
}  // namespace telvar
