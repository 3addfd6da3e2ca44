// The card core against a real pcscd running the virtual TELVAR readers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card/Connect.h"
#include "card/Conversions.h"
#include "card/Exchange.h"
#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "sim/TelvarCard.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using testing::PrivatePcscd;
using testing::RecordingReaderView;

// Spaces are dropped before conversion, so "EE A4" becomes "EEA4" and then the two bytes 0xEE
// 0xA4; the optional from HexToText is dereferenced unchecked, so callers pass only well-formed
// hex.
std::string HexToBytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  return *HexToText(digits);
}

class CardCoreIntegration : public ::testing::Test {
 protected:
  // Every test talks to the private pcscd, so a daemon that failed to start stops the test here.
  void SetUp() override { ASSERT_TRUE(daemon.Running()); }

  // ConnectCard takes the reader from the view's reader box; on failure the view's message text is
  // printed with the assertion.
  void Connect(int reader) {
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u) << view.messageText;
  }

  // Sends a command given in hex and returns the status words as "SW1 SW2" in hex.
  std::string Send(const std::string& hex) {
    // The command is stored in the exchange first so that TransmitApdu reads the send buffer and
    // length from the same record it fills with the answer and status words.
    const std::string command = HexToBytes(hex);
    exchange.SendBuffer = command;
    exchange.SendLength = static_cast<std::int32_t>(command.size());
    TransmitApdu(pcsc, card, exchange, exchange.SendBuffer.str(), exchange.SendLength,
                 exchange.RecvBuffer);
    // HexNumber writes no leading zero, so 0x90 0x00 comes back as "90 0" and 0x98 0x04 as "98 4";
    // the expectations below use that form.
    return HexNumber(static_cast<std::uint8_t>(exchange.StatusWords.Sw1)) + " " +
           HexNumber(static_cast<std::uint8_t>(exchange.StatusWords.Sw2));
  }

  // The two status bytes at the end of the answer are cut off: a read of 7 bytes answers 9, and
  // substr(0, 7) leaves "Welcome". This needs a ResponseLength of at least 2.
  std::string Data() const {
    return exchange.RecvBuffer.str().substr(0,
                                            static_cast<std::size_t>(exchange.ResponseLength - 2));
  }

  PrivatePcscd daemon;
  SystemPcsc pcsc;
  Module1 card;
  DECLARE exchange;
  RecordingReaderView view;
};

TEST_F(CardCoreIntegration, ListsBothVirtualReaders) {
  PcscHandle context = 0;
  ASSERT_EQ(pcsc.EstablishContext(pcsc::kScopeUser, context), 0u);
  std::string list;
  std::uint32_t length = 0;
  ASSERT_EQ(pcsc.ListReaders(context, list, length), 0u);
  // The reader list is a multi-string: each name ends in a NUL and one more NUL ends the list, and
  // the returned length counts every byte of it.
  EXPECT_EQ(list, PrivatePcscd::ReaderName(0) + '\0' + PrivatePcscd::ReaderName(1) + '\0' + '\0');
  EXPECT_EQ(length, list.size());
  pcsc.ReleaseContext(context);
}

TEST_F(CardCoreIntegration, ConnectsOnTheT0Reader) {
  Connect(0);
  EXPECT_EQ(view.messageText,
            "A card is inserted and a protocol has been selected.\r\n"
            "ATR: 3B 06 54 45 4C 56 41 52 Active Protocol  : T=0 ");
  EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT0);
}

TEST_F(CardCoreIntegration, ConnectsOnTheT1Reader) {
  Connect(1);
  EXPECT_EQ(view.messageText,
            "A card is inserted and a protocol has been selected.\r\n"
            "ATR: 3B 86 01 54 45 4C 56 41 52 9F Active Protocol  : T=1 ");
  EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT1);
}

TEST_F(CardCoreIntegration, AnUnknownReaderNameGetsItsBox) {
  view.readerBoxText = "No Such Reader 00 00";
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(card.LastResult, pcsc::kUnknownReader);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_THAT(view.messages[0].text, HasSubstr("Invalid Reader Name"));
}

TEST_F(CardCoreIntegration, AFailedConnectKeepsTheOpenConnection) {
  Connect(1);
  // The handle and report of the working connection are kept to show that a failed connect
  // overwrites neither.
  const PcscHandle openCard = card.hCard;
  const std::string report = view.messageText;
  view.readerBoxText = "No Such Reader 00 00";
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(card.LastResult, pcsc::kUnknownReader);
  EXPECT_EQ(card.hCard, openCard);
  EXPECT_EQ(view.messageText, report);
  EXPECT_EQ(Send("EE A4 00 00 02 9F 00"), "90 0");
  EXPECT_EQ(Send("EE B0 00 01 07"), "90 0");
  EXPECT_EQ(Data(), "Welcome");
}

TEST_F(CardCoreIntegration, ExchangesFileAndPinCommandsOnBothProtocols) {
  for (int reader : {0, 1}) {
    SCOPED_TRACE(reader);
    Connect(reader);
    EXPECT_EQ(Send("EE A4 00 00 02 9F 00"), "90 0");
    EXPECT_EQ(Send("EE B0 00 01 07"), "90 0");
    EXPECT_EQ(Data(), "Welcome");
    // 9F 07 is not on the card, so it answers 94 04; writing 9F 01 before any PIN is refused with
    // 98 04.
    EXPECT_EQ(Send("EE A4 00 00 02 9F 07"), "94 4");
    EXPECT_EQ(Send("EE A4 00 00 02 9F 01"), "90 0");
    EXPECT_EQ(Send("EE D6 00 10 03 41 42 43"), "98 4");
    // Wrong PINs until blocked; then the PUK sets a new one.
    const std::string chv = reader == 0 ? "01" : "02";
    const std::string verify = "EE 20 00 " + chv + " 08 ";
    EXPECT_EQ(Send(verify + "30 30 30 30 FF FF FF FF"), "98 4");
    EXPECT_EQ(Send(verify + "30 30 30 30 FF FF FF FF"), "98 4");
    EXPECT_EQ(Send(verify + "30 30 30 30 FF FF FF FF"), "98 40");
    EXPECT_EQ(Send(verify + "38 30 35 39 FF FF FF FF"), "98 40");
    // The unblock data is 16 bytes: the 8-digit PUK, then the new PIN padded with FF.
    const std::string unblockP2 = reader == 0 ? "00" : "02";
    EXPECT_EQ(Send("EE 2C 00 " + unblockP2 + " 10 36 30 34 31 38 32 39 35 31 32 33 34 FF FF FF FF"),
              "90 0");
    EXPECT_EQ(Send(verify + "31 32 33 34 FF FF FF FF"), "90 0");
    // Only reader 0 verified CHV 1, which guards writing 9F 01.
    if (reader == 0) {
      EXPECT_EQ(Send("EE D6 00 10 03 41 42 43"), "90 0");
      EXPECT_EQ(Send("EE B0 00 10 03"), "90 0");
      EXPECT_EQ(Data(), "ABC");
    }
    DisconnectCard(pcsc, card, view);
    EXPECT_EQ(card.LastResult, 0u);
    EXPECT_EQ(card.hCard, 0u);
    EXPECT_EQ(view.messageText, "");
  }
}

TEST_F(CardCoreIntegration, AnExchangeAfterDisconnectFailsAtThePlatform) {
  Connect(0);
  DisconnectCard(pcsc, card, view);
  Send("EE A4 00 00 02 9F 00");
  EXPECT_NE(card.LastResult, 0u);
}

TEST_F(CardCoreIntegration, ACardRemovedWhileConnectedShowsInLastResult) {
  Connect(1);
  ASSERT_EQ(Send("EE A4 00 00 02 9F 00"), "90 0");
  ASSERT_TRUE(daemon.Fault(1, "remove"));
  ASSERT_TRUE(daemon.WaitForCard(1, /*present=*/false));
  Send("EE B0 00 01 01");
  // Depending on timing, pcscd reports either a removed card or no card at all.
  EXPECT_THAT(card.LastResult, ::testing::AnyOf(pcsc::kRemovedCard, 0x8010000Cu /* no card */));

  // Back in, a fresh connect works again.
  ASSERT_TRUE(daemon.Fault(1, "insert"));
  ASSERT_TRUE(daemon.WaitForCard(1, /*present=*/true));
  Connect(1);
  EXPECT_EQ(Send("EE A4 00 00 02 9F 00"), "90 0");
}

TEST_F(CardCoreIntegration, TheCardKeepsItsMemoryAcrossARestartOfPcscd) {
  Connect(0);
  Send("EE 24 00 01 10 38 30 35 39 FF FF FF FF 34 33 32 31 FF FF FF FF");  // CHV1 8059 -> 4321
  Send("EE A4 00 00 02 9F 04");
  ASSERT_EQ(Send("EE D6 00 05 02 12 34"), "90 0");
  Send("EE 20 00 02 08 30 FF FF FF FF FF FF FF");  // one wrong CHV2 try
  daemon.Stop();
  ASSERT_TRUE(daemon.Start());

  // The old handle died with the daemon, so the record is reset before connecting again.
  Module1 fresh;
  card = fresh;
  Connect(0);
  EXPECT_EQ(Send("EE 20 00 01 08 34 33 32 31 FF FF FF FF"), "90 0");
  Send("EE A4 00 00 02 9F 04");
  Send("EE B0 00 05 02");
  EXPECT_EQ(Data(), "\x12\x34");
  const auto image = sim::ReadWholeFile(daemon.ImageFile(0));
  ASSERT_TRUE(image.has_value());
  const auto saved = sim::TelvarCard::LoadImage(*image);
  ASSERT_TRUE(saved.has_value());
  // The image on disk still counts the one wrong CHV 2 try made before the restart.
  EXPECT_EQ(saved->chv(1).triesLeft, 2);
}

TEST_F(CardCoreIntegration, AKilledPcscdNeverLeavesAHalfWrittenImage) {
  for (int round = 0; round < 4; ++round) {
    Module1 fresh;
    card = fresh;
    Connect(0);
    Send("EE A4 00 00 02 9F 04");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      // The writer thread alone uses the fixture's exchange until it is joined; the first byte
      // cycles through 0x10 to 0x1F so that every write changes the file.
      for (int i = 0; !stop && i < 100000; ++i) {
        Send("EE D6 00 00 04 " + HexNumber(0x10 + (i & 0x0F)) + " 22 33 44");
      }
    });
    // The wait grows by 70 ms a round (150, 220, 290, 360 ms), so the kill lands at different
    // points of the writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    testing::RunCommand("kill -KILL " + daemon.PidOfDaemon());
    stop = true;
    writer.join();
    const auto image = sim::ReadWholeFile(daemon.ImageFile(0));
    ASSERT_TRUE(image.has_value());
    // Whatever moment the kill hit, the image on disk must still load as a whole card.
    EXPECT_TRUE(sim::TelvarCard::LoadImage(*image).has_value()) << "round " << round;
    daemon.Stop();
    ASSERT_TRUE(daemon.Start());
  }
}

}  // namespace
}  // namespace telvar
