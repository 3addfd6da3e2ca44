// The APDU console's logic over the scripted Pcsc: the history of typed commands, the log's
// lines (a PIN command's data masked), and scripts that stop where they should.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/PcscConstants.h"
#include "console/ApduConsole.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using testing::Answer;
using testing::FakePcsc;
using ::testing::HasSubstr;
using testing::Hex;

TEST(CommandHistory, UpAndDownWalkTheCommandsAndSkipPinsAndRepeats) {
  CommandHistory history;
  EXPECT_EQ(history.Older(), std::nullopt);
  EXPECT_EQ(history.Newer(), std::nullopt);
  history.Add("EE A4 00 00 02 9F 03");
  history.Add("EE B0 00 00 0A");
  history.Add("EE B0 00 00 0A");                          // the same again: kept once
  history.Add("EE 20 00 01 08 38 30 35 39 FF FF FF FF");  // a PIN: never kept
  history.Add("ee2c0000103630343138323935383035394646464646464646");
  // The repeated read and both PIN commands, one typed in lower case without spaces, were dropped,
  // leaving only the select and the read.
  EXPECT_EQ(history.Size(), 2u);
  EXPECT_EQ(history.Older(), "EE B0 00 00 0A");
  EXPECT_EQ(history.Older(), "EE A4 00 00 02 9F 03");
  EXPECT_EQ(history.Older(), std::nullopt);  // stays at the oldest
  EXPECT_EQ(history.Newer(), "EE B0 00 00 0A");
  EXPECT_EQ(history.Newer(), "");  // past the newest: an empty line again
  // One more step past the empty line gives nullopt: the walk stops there, as it does at the
  // oldest end.
  EXPECT_EQ(history.Newer(), std::nullopt);
  // A new command starts the walk from the newest again.
  history.Older();
  // Adding resets the walk, so the next Older returns this newest command rather than continuing
  // from where the previous Older left off.
  history.Add("EE A4 00 00 02 9F 04");
  EXPECT_EQ(history.Older(), "EE A4 00 00 02 9F 04");
}

class ApduConsole : public ::testing::Test {
 protected:
  // Gives the card a handle and the T=1 protocol; a default-constructed Module1, as in the last
  // block of the next test, is treated as no card.
  ApduConsole() {
    card.hCard = 0x55;
    card.ActiveProtocol = pcsc::kProtocolT1;
  }
  FakePcsc pcsc;
  Module1 card;
};

TEST_F(ApduConsole, TheLogShowsCommandAnswerAndMeaningAndMasksPins) {
  pcsc.Queue("Transmit", Answer("36 32 90 00"));
  ConsoleExchange exchange = SendConsoleCommand(pcsc, card, Hex("EE B0 00 00 02"));
  EXPECT_TRUE(exchange.Expected());
  // The bytes sent are exactly the typed ones, with nothing added for T=1.
  EXPECT_EQ(pcsc.Last("Transmit").bytes, Hex("EE B0 00 00 02"));
  EXPECT_EQ(ConsoleLogText(exchange, "10:00:00.000"),
            "10:00:00.000  > EE B0 00 00 02\n"
            "10:00:00.000  < 36 32 90 00  (Normal processing)\n");

  pcsc.Queue("Transmit", Answer("98 04"));
  exchange = SendConsoleCommand(pcsc, card, Hex("EE 20 00 01 08 38 30 35 39 FF FF FF FF"));
  EXPECT_FALSE(exchange.Expected());
  const std::string log = ConsoleLogText(exchange, "t");
  // Only the 8 data bytes after Lc are masked, while the header and Lc stay readable; with the
  // answer 98 04 Expected is false, whereas 90 00 above gave true.
  EXPECT_EQ(log,
            "t  > EE 20 00 01 08 ** ** ** ** ** ** ** **\n"
            "t  < 98 04  (Wrong PIN or PUK (one try less))\n");

  pcsc.Queue("Transmit", Answer(std::vector<std::uint8_t>{}, pcsc::kRemovedCard));
  exchange = SendConsoleCommand(pcsc, card, Hex("EE B0 00 00 02"));
  EXPECT_FALSE(exchange.Expected());
  // A failed transmit logs the PC/SC error code in hex in place of an answer.
  EXPECT_THAT(ConsoleLogText(exchange, "t"), HasSubstr("t  failed: "));
  EXPECT_THAT(ConsoleLogText(exchange, "t"), HasSubstr("(0x80100069)"));

  Module1 none;
  pcsc.calls.clear();
  exchange = SendConsoleCommand(pcsc, none, Hex("EE B0 00 00 02"));
  // Without a connected card nothing reaches the Pcsc layer at all.
  EXPECT_TRUE(pcsc.calls.empty());
  EXPECT_THAT(ConsoleLogText(exchange, "t"), HasSubstr("No card is connected: nothing was sent."));
}

TEST_F(ApduConsole, ScriptsResetRunAndStopWhereAsked) {
  const ParsedScript script =
      ParseScript("reset\nEE A4 00 00 02 9F 09\nEE A4 00 00 02 9F 03\nEE B0 00 00 01\n");
  ASSERT_TRUE(script.Ok());
  std::string log;
  auto clock = [] { return std::string("t"); };
  auto append = [&](const std::string& text) { log += text; };

  pcsc.SetDefault("Transmit", Answer("90 00"));
  pcsc.Queue("Transmit", Answer("94 04"));
  ScriptOutcome outcome = RunConsoleScript(pcsc, card, script, false, clock, append);
  // With the stop flag false the error does not end the run: the reset and all three commands are
  // counted as steps.
  EXPECT_EQ(outcome.stepsRun, 4u);
  EXPECT_EQ(outcome.stoppedAtLine, std::nullopt);
  EXPECT_EQ(pcsc.Last("Reconnect").a, pcsc::kShareShared);
  EXPECT_EQ(pcsc.Count("Transmit"), 3);
  EXPECT_THAT(log, HasSubstr("t  reset: the card was reset and reconnected.\n"));
  EXPECT_THAT(log, HasSubstr("t  < 94 04  (File ID not found)\n"));

  pcsc.calls.clear();
  log.clear();
  pcsc.Queue("Transmit", Answer("94 04"));
  outcome = RunConsoleScript(pcsc, card, script, true, clock, append);
  EXPECT_EQ(outcome.stoppedAtLine, 2u);
  EXPECT_EQ(pcsc.Count("Transmit"), 1);

  // A failed reset stops the script whatever was asked.
  pcsc.calls.clear();
  pcsc.Queue("Reconnect", testing::FakeReply{pcsc::kRemovedCard, {}, std::nullopt, 0, 0, "", 0});
  outcome = RunConsoleScript(pcsc, card, script, false, clock, append);
  EXPECT_EQ(outcome.stoppedAtLine, 1u);
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
}

}  // namespace
}  // namespace telvar
