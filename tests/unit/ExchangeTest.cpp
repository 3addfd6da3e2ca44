/*
 * Checks TransmitApdu, which sends the leading bytes of a DECLARE record's fixed-size send buffer
 * and copies the answer into its fixed receive buffer, its status words and its length. It also
 * checks FixedText, the space-filled fixed-width buffer those fields use. The tests fix three
 * rules: received bytes overwrite the buffer in place without clearing it, the status words change
 * only when at least two bytes come back, and a send length outside the command area makes no call
 * at all.
 */
#include <gtest/gtest.h>

#include "card/Exchange.h"
#include "card/PcscConstants.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;

// Sets a card handle and T=1 so the tests can check the values Transmit received.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card.hCard = 0x2000;
    card.ActiveProtocol = pcsc::kProtocolT1;
  }

  // Goes the same way the exchange fields are used: the command is stored in SendBuffer (filled
  // out with spaces), then the first length bytes of that buffer go out and the answer lands in
  // RecvBuffer.
  void Send(const std::string& command, std::int32_t length) {
    exchange.SendBuffer = command;
    exchange.SendLength = length;
    TransmitApdu(pcsc, card, exchange, exchange.SendBuffer.str(), exchange.SendLength,
                 exchange.RecvBuffer);
  }

  // Builds a reply from a byte vector, in place of the hex-text Answer from the support code.
  FakeReply Answer(std::vector<std::uint8_t> bytes, PcscResult result = 0) {
    FakeReply reply;
    reply.bytes = std::move(bytes);
    reply.result = result;
    return reply;
  }

  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
};

TEST_F(ExchangeTest, SendsTheCommandOnTheCardHandleWithItsProtocol) {
  pcsc.Queue("Transmit", Answer({0x90, 0x00}));
  Send(std::string("\xEE\xB0\x00\x01\x10", 5), 5);
  const auto& call = pcsc.Last("Transmit");
  EXPECT_EQ(call.handle, 0x2000u);
  EXPECT_EQ(call.a, pcsc::kProtocolT1);
  EXPECT_EQ(call.bytes, (std::vector<std::uint8_t>{0xEE, 0xB0, 0x00, 0x01, 0x10}));
  EXPECT_EQ(call.length, 255u);
}

// A length of 13 goes past the 8 bytes of text, so five filling spaces (0x20) are sent too.
TEST_F(ExchangeTest, AShortCommandTextGoesOutWithTheFillingSpaces) {
  pcsc.Queue("Transmit", Answer({0x90, 0x00}));
  Send(std::string("\xEE\xD6\x00\x01\x08"
                   "ABC",
                   8),
       13);
  EXPECT_EQ(pcsc.Last("Transmit").bytes,
            (std::vector<std::uint8_t>{0xEE, 0xD6, 0x00, 0x01, 0x08, 'A', 'B', 'C', 0x20, 0x20,
                                       0x20, 0x20, 0x20}));
}

TEST_F(ExchangeTest, RecordsTheStatusWordsAndLength) {
  pcsc.Queue("Transmit", Answer({0x90, 0x00}));
  Send("\xEE\xA4", 5);
  EXPECT_EQ(exchange.StatusWords.Sw1, 0x90);
  EXPECT_EQ(exchange.StatusWords.Sw2, 0x00);
  EXPECT_EQ(exchange.ResponseLength, 2);
  EXPECT_EQ(exchange.RecvBuffer.At(0), '\x90');
  EXPECT_EQ(exchange.RecvBuffer.At(1), '\x00');
  // RecvBuffer keeps its full fixed length; only its leading bytes are overwritten.
  EXPECT_EQ(exchange.RecvBuffer.str().size(), kExchangeBufferLength);
}

// After a 100-byte answer and then a 14-byte one, bytes 0 to 13 are new, bytes 14 to 99 are still
// the old 'L', and byte 100 is still the starting space.
TEST_F(ExchangeTest, AShorterAnswerKeepsTheTailOfALongerOne) {
  pcsc.Queue("Transmit", Answer(std::vector<std::uint8_t>(100, 'L')));
  Send("\xEE\xB0", 5);
  std::vector<std::uint8_t> shortAnswer(12, 'S');
  shortAnswer.push_back(0x90);
  shortAnswer.push_back(0x00);
  pcsc.Queue("Transmit", Answer(shortAnswer));
  Send("\xEE\xB0", 5);
  const std::string& recv = exchange.RecvBuffer.str();
  EXPECT_EQ(recv.substr(0, 12), std::string(12, 'S'));
  EXPECT_EQ(recv.substr(14, 86), std::string(86, 'L'));
  EXPECT_EQ(recv[100], ' ');
  EXPECT_EQ(exchange.ResponseLength, 14);
}

// A single byte is still copied into the buffer, and LastResult takes the failure. The status
// words and length stay those of the earlier two-byte answer.
TEST_F(ExchangeTest, FewerThanTwoBytesKeepTheLastStatusWords) {
  pcsc.Queue("Transmit", Answer({0x98, 0x04}));
  Send("\xEE\x20", 5);
  pcsc.Queue("Transmit", Answer({0x6F}, pcsc::kRemovedCard));
  Send("\xEE\x20", 5);
  EXPECT_EQ(card.LastResult, pcsc::kRemovedCard);
  EXPECT_EQ(exchange.RecvBuffer.At(0), '\x6F');
  EXPECT_EQ(exchange.StatusWords.Sw1, 0x98);
  EXPECT_EQ(exchange.StatusWords.Sw2, 0x04);
  EXPECT_EQ(exchange.ResponseLength, 2);
}

TEST_F(ExchangeTest, AFirstExchangeWithoutBytesLeavesTheStartValues) {
  pcsc.Queue("Transmit", Answer({}, pcsc::kInvalidHandle));
  Send("\xEE\xB0", 5);
  EXPECT_EQ(card.LastResult, pcsc::kInvalidHandle);
  EXPECT_EQ(exchange.StatusWords.Sw1, 0);
  EXPECT_EQ(exchange.StatusWords.Sw2, 0);
  EXPECT_EQ(exchange.ResponseLength, 0);
}

// A failed call that reports the offered 255 bytes writes 255 zero bytes over "old". Those zeros
// are then read as the status words, and the length becomes 255.
TEST_F(ExchangeTest, AFailureThatLeavesTheOfferedLengthGivesZeroBytes) {
  FakeReply reply = Answer({}, pcsc::kRemovedCard);
  reply.length = 255;
  pcsc.Queue("Transmit", reply);
  exchange.RecvBuffer = "old";
  Send("\xEE\xB0", 5);
  EXPECT_EQ(exchange.RecvBuffer.str().substr(0, 255), std::string(255, '\0'));
  EXPECT_EQ(exchange.StatusWords.Sw1, 0);
  EXPECT_EQ(exchange.ResponseLength, 255);
}

// The lengths 603, 5000 and -1 are refused before any call, and all fields keep their values. 602
// is accepted and sends exactly 602 bytes.
TEST_F(ExchangeTest, ALengthBeyondTheCommandAreaSendsNothingAndChangesNothing) {
  card.LastResult = 0x1234;
  exchange.StatusWords.Sw1 = 0x90;
  exchange.ResponseLength = 2;
  for (std::int32_t length : {603, 5000, -1}) {
    Send("\xEE\xB0", length);
    EXPECT_EQ(pcsc.Count("Transmit"), 0) << length;
    EXPECT_EQ(card.LastResult, 0x1234u);
    EXPECT_EQ(exchange.StatusWords.Sw1, 0x90);
    EXPECT_EQ(exchange.ResponseLength, 2);
  }
  pcsc.Queue("Transmit", Answer({0x90, 0x00}));
  Send("\xEE\xB0", 602);
  EXPECT_EQ(pcsc.Last("Transmit").bytes.size(), 602u);
}

// A new FixedText is all spaces. Text shorter than N is padded with spaces, longer text is cut to
// N, and NUL bytes are kept.
TEST(FixedText, FillsWithSpacesAndCuts) {
  FixedText<4> text;
  EXPECT_EQ(text.str(), "    ");
  text = "AB";
  EXPECT_EQ(text.str(), "AB  ");
  text = "ABCDEF";
  EXPECT_EQ(text.str(), "ABCD");
  text = std::string("\0\1", 2);
  EXPECT_EQ(text.str(), std::string("\0\1  ", 4));
}

// Storing fills with spaces whatever earlier stores and overwrites left, short or long.
TEST(FixedText, AStoreClearsWhatEveryEarlierWriteLeft) {
  // Assigning always refills the whole buffer with spaces before copying. Overwrite copies the
  // given count from the start without clearing the rest, so "123456" over "x" leaves "123456  ",
  // and a count beyond N is cut at N.
  FixedText<8> text;
  text = "ABCDEFGHIJ";
  text = "x";
  EXPECT_EQ(text.str(), "x       ");
  text.Overwrite("123456", 6);
  EXPECT_EQ(text.str(), "123456  ");
  text.Overwrite("ab", 2);
  text = "";
  EXPECT_EQ(text.str(), "        ");
  text.Overwrite("0123456789", 10);
  EXPECT_EQ(text.str(), "01234567");
  text = "QR";
  EXPECT_EQ(text.str(), "QR      ");
  text = "QRSTU";
  text = "Q";
  EXPECT_EQ(text.str(), "Q       ");
}

}  // namespace
}  // namespace telvar
