/*
 * Tests for TracingPcsc, which forwards each PC/SC call to an inner Pcsc and records it as a
 * TraceEntry in a PcscTrace, and for the texts built from that trace. Each test queues replies on
 * a FakePcsc, drives calls through the decorator directly or through ConnectCard and TransmitApdu,
 * and then checks both what the fake received and what the trace kept. FormatTrace, ScriptorScript
 * and DroppedCallsText all read the same entries, so masking, escaping, bounding and status-word
 * wording are checked in each output that shows them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "card/Connect.h"
#include "card/Exchange.h"
#include "card/PcscConstants.h"
#include "card/StatusWords.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;

// Stores the command in exchange.SendBuffer and sends that buffer's str() with the command's
// length, so the answer lands in exchange.RecvBuffer. The return value is TransmitApdu's result,
// which lets two runs be compared directly.
std::int32_t Send(Pcsc& pcsc, Module1& card, DECLARE& exchange, const std::string& command) {
  exchange.SendBuffer = command;
  return TransmitApdu(pcsc, card, exchange, exchange.SendBuffer.str(),
                      static_cast<std::int32_t>(command.size()), exchange.RecvBuffer);
}

TEST(TracingPcsc, RecordsEveryCallAndChangesNothing) {
  // The same connect and exchanges, once straight on a fake and once through the decorator.
  auto script = [](FakePcsc& fake) {
    // Both fakes get this same script, so any difference between the two runs can only come from
    // the decorator.
    FakeReply connect;
    connect.value = pcsc::kProtocolT1;
    fake.Queue("Connect", connect);
    FakeReply status;
    status.value = pcsc::kStateSpecific;
    status.bytes = {0x3B, 0x02};
    fake.Queue("Status", status);
    fake.Queue("Transmit", Answer({0x57, 0x65, 0x90, 0x00}));
    // The second exchange fails with kRemovedCard and no bytes, so the trace must also record a
    // failed Transmit.
    fake.Queue("Transmit", Answer({}, pcsc::kRemovedCard));
  };
  FakePcsc plain, inner;
  script(plain);
  script(inner);
  PcscTrace trace;
  TracingPcsc traced(inner, trace);

  Module1 cardA, cardB;
  DECLARE exchangeA, exchangeB;
  testing::RecordingReaderView viewA, viewB;
  viewA.readerBoxText = viewB.readerBoxText = "R";
  // ConnectCard takes the Connect and Status replies; the trace at 446 shows it also establishes a
  // context first.
  ConnectCard(plain, cardA, viewA);
  ConnectCard(traced, cardB, viewB);
  const std::string read("\xEE\xB0\x00\x01\x02", 5);
  // The first pair of Sends takes the 57 65 90 00 answer, and the second pair takes the
  // kRemovedCard failure.
  EXPECT_EQ(Send(plain, cardA, exchangeA, read), Send(traced, cardB, exchangeB, read));
  EXPECT_EQ(Send(plain, cardA, exchangeA, read), Send(traced, cardB, exchangeB, read));

  EXPECT_EQ(viewA.messageText, viewB.messageText);
  EXPECT_EQ(cardA.LastResult, cardB.LastResult);
  EXPECT_EQ(cardA.ActiveProtocol, cardB.ActiveProtocol);
  EXPECT_EQ(exchangeA.RecvBuffer.str(), exchangeB.RecvBuffer.str());
  EXPECT_EQ(plain.CallNames(), inner.CallNames());
  // Compares the bytes of each call, not just the call names, so a decorator that altered a
  // command would fail here.
  for (std::size_t i = 0; i < plain.calls.size(); ++i)
    EXPECT_EQ(plain.calls[i].bytes, inner.calls[i].bytes);

  std::vector<std::string> calls;
  for (const TraceEntry& entry : trace.Entries()) calls.emplace_back(entry.call);
  EXPECT_THAT(calls, ElementsAre("SCardEstablishContext", "SCardConnect", "SCardStatus",
                                 "SCardTransmit", "SCardTransmit"));
  // Index 3 is the first Transmit, because EstablishContext, Connect and Status come first.
  const TraceEntry& read1 = trace.Entries()[3];
  EXPECT_EQ(read1.sent, (std::vector<std::uint8_t>{0xEE, 0xB0, 0x00, 0x01, 0x02}));
  EXPECT_EQ(read1.received, (std::vector<std::uint8_t>{0x57, 0x65, 0x90, 0x00}));
  EXPECT_EQ(trace.Entries()[4].result, pcsc::kRemovedCard);

  const std::string text = FormatTrace(trace);
  EXPECT_THAT(text, HasSubstr("> EE B0 00 01 02\n< 57 65 90 00 : Normal processing\n"));
  EXPECT_THAT(text, HasSubstr("SCARD_W_REMOVED_CARD 0x80100069"));
  // The reply queued as kProtocolT1 shows as active protocol 2, and share and protocols show the
  // values ConnectCard passed.
  EXPECT_THAT(text, HasSubstr("SCardConnect \"R\" share 2 protocols 3 -> active protocol 2"));
}

TEST(TracingPcsc, IsBounded) {
  // Capacity 3: after five Disconnects the trace holds only the last three, while TotalAppended
  // still counts all five.
  PcscTrace trace(3);
  FakePcsc inner;
  TracingPcsc traced(inner, trace);
  for (int i = 0; i < 5; ++i) traced.Disconnect(static_cast<PcscHandle>(i + 1), pcsc::kLeaveCard);
  EXPECT_EQ(trace.Entries().size(), 3u);
  EXPECT_EQ(trace.TotalAppended(), 5u);
  // The inner fake's first call has handle 1, so the decorator forwarded even the calls the trace
  // no longer holds.
  EXPECT_EQ(inner.calls.front().handle, 1u);
  trace.Clear();
  EXPECT_TRUE(trace.Entries().empty());
}

TEST(TracingPcsc, SaysHowManyEarlierCallsItNoLongerHolds) {
  PcscTrace trace(3);
  FakePcsc inner;
  TracingPcsc traced(inner, trace);
  for (int i = 0; i < 3; ++i) traced.Disconnect(1, pcsc::kLeaveCard);
  // Exactly three calls fit a capacity of 3, so nothing is dropped and DroppedCallsText is empty.
  EXPECT_EQ(trace.Dropped(), 0u);
  EXPECT_EQ(DroppedCallsText(trace), "");
  EXPECT_THAT(ScriptorScript(trace), Not(HasSubstr("not kept")));

  // The fourth call pushes one out; the text uses the singular "call is".
  traced.Disconnect(1, pcsc::kLeaveCard);
  EXPECT_EQ(DroppedCallsText(trace),
            "1 earlier call is not kept: the trace holds the latest 3 calls.");
  for (int i = 0; i < 1000; ++i) traced.Disconnect(1, pcsc::kLeaveCard);
  // 1004 calls made, minus the 3 kept, gives 1001 dropped.
  EXPECT_EQ(trace.Dropped(), 1001u);
  const std::string said = "1001 earlier calls are not kept: the trace holds the latest 3 calls.";
  EXPECT_EQ(DroppedCallsText(trace), said);
  // In the script the drop note and each non-Transmit call appear only as '#' comments, so
  // replaying the script runs nothing.
  EXPECT_EQ(ScriptorScript(trace),
            "# PC/SC trace of the TELVAR card utility, as a scriptor script.\n# " + said +
                "\n# SCardDisconnect leave card: SCARD_S_SUCCESS\n"
                "# SCardDisconnect leave card: SCARD_S_SUCCESS\n"
                "# SCardDisconnect leave card: SCARD_S_SUCCESS\n");
  EXPECT_THAT(FormatTrace(trace), ::testing::StartsWith(said + "\n"));

  // Clear resets the dropped count, so only overflow, not the user's clearing, is reported as
  // lost.
  trace.Clear();  // what the user cleared is not "dropped"
  traced.Disconnect(1, pcsc::kLeaveCard);
  EXPECT_EQ(trace.Dropped(), 0u);
  EXPECT_THAT(ScriptorScript(trace), Not(HasSubstr("not kept")));
}

// Reader names come from the user's typing and from devices; none may break a trace line, for
// in the scriptor script every line that is not a comment is replayed as a command.
TEST(TracingPcsc, NoTextFromOutsideEverFormsALineOfItsOwn) {
  PcscTrace trace;
  FakePcsc inner;
  FakeReply unknown;
  unknown.result = pcsc::kUnknownReader;
  // Every Connect fails with kUnknownReader, so the test only needs the name to reach the trace.
  // The single queued 90 00 answers the one exchange at 528.
  inner.SetDefault("Connect", unknown);
  inner.Queue("Transmit", Answer({0x90, 0x00}));
  TracingPcsc traced(inner, trace);
  // Each name mixes in line breaks, or other byte sequences that the formatted text must not
  // contain at 548, followed by command-like hex.
  const std::string names[] = {
      "Reader\nEE A4 00 00 02 9F 04\nEE D6 00 00 04 DE AD BE EF\n",
      "Reader\rEE A4 00 00 02 9F 04\r\nEE D6 00 00 04 DE AD BE EF",
      "Reader\xE2\x80\xA8"
      "EE A4 00 00 02 9F 04\xC2\x85"
      "EE D6 00 00 04 DE AD BE EF",
  };
  PcscHandle context = 0, handle = 0;
  std::uint32_t protocol = 0;
  for (const std::string& name : names) {
    traced.Connect(context, name, pcsc::kShareShared, pcsc::kProtocolT0OrT1, handle, protocol);
    // Escaping happens only in the trace; the inner service still sees the raw name.
    EXPECT_EQ(inner.calls.back().text, name) << "the service still gets the name unchanged";
    std::vector<ReaderStateQuery> watched(1);
    watched[0].reader = name;
    traced.GetStatusChange(context, 0, watched);
  }
  Module1 card;
  DECLARE exchange;
  Send(traced, card, exchange, std::string("\xEE\xA4\x00\x00\x02\x9F\x00", 7));

  const std::string script = ScriptorScript(trace);
  std::vector<std::string> commands;
  std::size_t lines = 0;
  // Splits the script at each '\n'; lines not starting with '#' are what a replay would send.
  for (std::size_t start = 0; start < script.size();) {
    const std::size_t end = script.find('\n', start);
    const std::string line = script.substr(start, end - start);
    ++lines;
    if (line.rfind('#', 0) != 0) commands.push_back(line);
    start = end + 1;
  }
  EXPECT_THAT(commands, ElementsAre("EE A4 00 00 02 9F 00"));
  // One heading, one comment line for each of the six Connect and GetStatusChange calls, and then
  // the command and its answer comment: 1 + 6 + 2 = 9.
  EXPECT_EQ(lines, 1 + 2 * 3 + 2u) << script;  // the heading, two calls per name, the exchange
  EXPECT_EQ(script.find('\r'), std::string::npos);
  // A newline inside a quoted name is written as \x0A, so it stays inside its comment line.
  EXPECT_THAT(script, HasSubstr("# SCardConnect \"Reader\\x0AEE A4 00 00 02 9F 04\\x0AEE D6 00 "
                                "00 04 DE AD BE EF\\x0A\" share 2 protocols 3: "));

  const std::string text = FormatTrace(trace);
  // Nine newlines: one per call for the six name calls, plus three for the exchange.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * 3 + 3) << text;
  for (const char* hidden : {"\r", "\xE2\x80\xA8", "\xC2\x85"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << text;
}

TEST(TracingPcsc, NeverKeepsPinOrPukBytes) {
  PcscTrace trace;
  FakePcsc inner;
  inner.SetDefault("Transmit", Answer({0x98, 0x04}));
  TracingPcsc traced(inner, trace);
  Module1 card;
  DECLARE exchange;
  const std::string pin = "\x39\x37\x35\x33\x31\xFF\xFF\xFF";
  // Each instruction byte in this list is treated as carrying PIN data. It is placed after EE,
  // then P1 00, P2 01 and a length of 8.
  for (char ins : {'\x20', '\x24', '\x26', '\x28', '\x2C'}) {
    Send(traced, card, exchange,
         std::string("\xEE", 1) + ins + std::string("\x00\x01\x08", 3) + pin);
    // Five header bytes plus eight data bytes make 13; masking applies only to what the trace
    // keeps.
    EXPECT_EQ(inner.calls.back().bytes.size(), 13u) << "the card still gets the whole command";
  }
  for (const TraceEntry& entry : trace.Entries()) {
    EXPECT_EQ(entry.sent.size(), 5u);
    // Only the 5 header bytes are kept, and maskedBytes records how many data bytes are shown as
    // "**".
    EXPECT_EQ(entry.maskedBytes, 8u);
  }
  const std::string text = FormatTrace(trace) + ScriptorScript(trace);
  EXPECT_THAT(text, HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  // The PIN bytes must appear in neither hex nor plain text, in either output.
  EXPECT_THAT(text, Not(HasSubstr("39 37")));
  EXPECT_THAT(text, Not(HasSubstr("97531")));
  // A masked command becomes a comment in the script, because replaying "**" bytes would send the
  // wrong data.
  EXPECT_THAT(
      ScriptorScript(trace),
      HasSubstr("# EE 2C 00 01 08 ** ** ** ** ** ** ** **   (PIN data hidden: not replayed)"));
  // An EE B0 command is not treated as carrying a PIN.
  EXPECT_FALSE(CarriesPin(reinterpret_cast<const std::uint8_t*>("\xEE\xB0"), 2));
}

TEST(TracingPcsc, ScriptorScriptHasTheCommandsAndTheAnswersAsComments) {
  PcscTrace trace;
  FakePcsc inner;
  inner.Queue("Transmit", Answer({0x90, 0x00}));
  inner.Queue("Transmit", Answer({0x94, 0x04}));
  TracingPcsc traced(inner, trace);
  Module1 card;
  DECLARE exchange;
  Send(traced, card, exchange, std::string("\xEE\xA4\x00\x00\x02\x9F\x00", 7));
  Send(traced, card, exchange, std::string("\xEE\xA4\x00\x00\x02\x9F\x09", 7));
  // Each Transmit command is a plain line, followed by its answer as a "# <" comment with the
  // status word's meaning.
  EXPECT_EQ(ScriptorScript(trace),
            "# PC/SC trace of the TELVAR card utility, as a scriptor script.\n"
            "EE A4 00 00 02 9F 00\n"
            "# < 90 00 : Normal processing\n"
            "EE A4 00 00 02 9F 09\n"
            "# < 94 04 : File ID not found\n");
}

// The trace knows the command each answer belongs to: 98 04 after a PIN command costs a try,
// after a file command it asks for a PIN first.
TEST(TracingPcsc, ExplainsTheStatusWordsForTheCommandAnswered) {
  PcscTrace trace;
  FakePcsc inner;
  inner.SetDefault("Transmit", Answer({0x98, 0x04}));
  TracingPcsc traced(inner, trace);
  Module1 card;
  DECLARE exchange;
  // Thirteen bytes: the 5-byte header plus 8 data bytes, which are masked in the trace.
  Send(traced, card, exchange,
       std::string("\xEE\x20\x00\x01\x08"
                   "1234\xFF\xFF\xFF\xFF",
                   13));
  Send(traced, card, exchange, std::string("\xEE\xB0\x00\x01\x10", 5));
  Send(traced, card, exchange, std::string("\xEE\xD6\x00\x01\x01\x41", 6));
  const std::string text = FormatTrace(trace);
  EXPECT_THAT(text, HasSubstr("> EE 20 00 01 08 ** ** ** ** ** ** ** **\n"
                              "< 98 04 : Wrong PIN or PUK (one try less)\n"));
  // The same 98 04 answer gets a different meaning after EE B0 and EE D6 than after EE 20, because
  // the trace pairs each answer with its command.
  EXPECT_THAT(text, HasSubstr("> EE B0 00 01 10\n< 98 04 : Access condition not fulfilled: "
                              "verify CHV 1 or CHV 2 first\n"));
  EXPECT_THAT(text, HasSubstr("> EE D6 00 01 01 41\n< 98 04 : Access condition not fulfilled: "
                              "verify CHV 1 or CHV 2 first\n"));
  EXPECT_THAT(ScriptorScript(trace), HasSubstr("# < 98 04 : Wrong PIN or PUK (one try less)\n"));
}

TEST(StatusWordMeaning, KnowsTheCardsAndTheCommonWords) {
  EXPECT_EQ(StatusWordMeaning(0x90, 0x00), "Normal processing");
  EXPECT_EQ(StatusWordMeaning(0x98, 0x40), "PIN or PUK blocked");
  EXPECT_EQ(StatusWordMeaning(0x94, 0x04), "File ID not found");
  EXPECT_EQ(StatusWordMeaning(0x6A, 0x82), "File or application not found");
  // For 61 xx the second byte is the count shown in decimal: 0x10 gives 16.
  EXPECT_EQ(StatusWordMeaning(0x61, 0x10), "Response bytes still available (16)");
  // 63 C2 reads as counter 2, taken from the low half of the second byte.
  EXPECT_EQ(StatusWordMeaning(0x63, 0xC2), "Warning: counter 2");
  // A status word with no known meaning yields an empty string.
  EXPECT_EQ(StatusWordMeaning(0x12, 0x34), "");
}

}  // namespace
}  // namespace telvar
