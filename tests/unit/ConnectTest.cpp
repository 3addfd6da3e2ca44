/*
 * Checks how the card connection is opened, reported and closed, using a fake PC/SC layer that
 * records each call and a view that records what the window shows. ConnectCard establishes a fresh
 * context, connects to the reader named in the reader box, reads the card's status and writes a
 * report to both the message area and the Module1 record. Once the new connection stands, it
 * disconnects the previous card and releases the previous context, and only then asks for status.
 * A failed attempt releases only the context it made and leaves the record's open connection as it
 * was. DisconnectCard leaves the card but keeps the context, and the text tables turn states,
 * protocols and error codes into display strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::RecordingReaderView;
using testing::ShownMessage;

// value carries the reader state, and bytes carry the ATR that Status returns. The default
// protocol of 1 is the one shown as "T=0 ".
FakeReply StatusReply(std::uint32_t state, std::vector<std::uint8_t> atr,
                      std::uint32_t protocol = 1) {
  FakeReply reply;
  reply.value = state;
  reply.protocol = protocol;
  reply.bytes = std::move(atr);
  return reply;
}

// For Connect, value carries the active protocol the reader chose.
FakeReply ConnectReply(std::uint32_t protocol, PcscResult result = 0) {
  FakeReply reply;
  reply.value = protocol;
  reply.result = result;
  return reply;
}

// A reply that sets only a failing result.
FakeReply Failure(PcscResult code) {
  FakeReply reply;
  reply.result = code;
  return reply;
}

class ConnectCardTest : public ::testing::Test {
 protected:
  // Each test starts with a reader named in the box, so ConnectCard goes ahead unless a test
  // clears the box.
  void SetUp() override { view.readerBoxText = "TELVAR Virtual Reader T0 00 00"; }

  FakePcsc pcsc;
  Module1 card;
  RecordingReaderView view;
};

TEST_F(ConnectCardTest, ConnectsSharedWithT0OrT1AndWritesTheReport) {
  pcsc.Queue("Connect", ConnectReply(pcsc::kProtocolT0));
  pcsc.Queue("Status", StatusReply(pcsc::kStateSpecific, {0x3B, 0x02, 0x14}));
  ConnectCard(pcsc, card, view);

  EXPECT_THAT(pcsc.CallNames(), ElementsAre("EstablishContext", "Connect", "Status"));
  const auto& connect = pcsc.Last("Connect");
  EXPECT_EQ(connect.text, "TELVAR Virtual Reader T0 00 00");
  EXPECT_EQ(connect.handle, card.hContext);
  EXPECT_EQ(connect.a, pcsc::kShareShared);
  EXPECT_EQ(connect.b, pcsc::kProtocolT0OrT1);
  // Status is offered 255 bytes for the ATR.
  EXPECT_EQ(pcsc.Last("Status").length, 255u);
  EXPECT_EQ(pcsc.Last("EstablishContext").a, pcsc::kScopeUser);

  // The report is built from four parts: the state text, CRLF, "ATR: " followed by each byte with
  // a space after it, and "Active Protocol  : " followed by the protocol name, which itself ends
  // in a space.
  EXPECT_EQ(view.messageText,
            "A card is inserted and a protocol has been selected.\r\n"
            "ATR: 3B 02 14 Active Protocol  : T=0 ");
  EXPECT_EQ(card.ReportText, view.messageText);
  EXPECT_EQ(card.ReaderName, "TELVAR Virtual Reader T0 00 00");
  EXPECT_EQ(card.ProtocolName, "T=0 ");
  EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT0);
  EXPECT_EQ(card.ShareMode, 2);
  EXPECT_EQ(card.AtrLength, 3u);
  EXPECT_NE(card.hCard, 0u);
  EXPECT_EQ(card.LastResult, 0u);
  EXPECT_TRUE(view.messages.empty());
  // The dialog opens once for each connect that gets past the reader-box check.
  EXPECT_EQ(view.dialogOpenings, 1);
}

// The cancel answer {-1, -1} ends up with the same shared mode and T0-or-T1 request as the default
// answer, and ShareMode is again 2.
TEST_F(ConnectCardTest, ACancelledDialogStillConnectsSharedWithT0OrT1) {
  view.dialogAnswer = {-1, -1};
  pcsc.Queue("Connect", ConnectReply(pcsc::kProtocolT1));
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(pcsc.Last("Connect").a, pcsc::kShareShared);
  EXPECT_EQ(pcsc.Last("Connect").b, pcsc::kProtocolT0OrT1);
  EXPECT_EQ(card.ShareMode, 2);
}

// An empty reader box stops before any PC/SC call and before the dialog. It shows an unmarked
// message box and resets LastResult to 0 and ReaderName to empty, even though both held earlier
// values.
TEST_F(ConnectCardTest, AnEmptyReaderBoxAsksForAReader) {
  card.LastResult = 0x80100017;
  view.readerBoxText = "";
  card.ReaderName = "previous";
  ConnectCard(pcsc, card, view);
  EXPECT_THAT(view.messages,
              ElementsAre(ShownMessage{"Please select a reader", MessageIcon::None}));
  EXPECT_TRUE(pcsc.calls.empty());
  EXPECT_EQ(card.LastResult, 0u);
  EXPECT_EQ(card.ReaderName, "");
  EXPECT_EQ(view.dialogOpenings, 0);
  EXPECT_EQ(view.messageTextWrites, 0);
}

// Only EstablishContext is called. The message area shows the code in hex with no leading zeros,
// and no message box appears.
TEST_F(ConnectCardTest, AFailedContextIsShownInTheMessageArea) {
  pcsc.Queue("EstablishContext", Failure(pcsc::kNoService));
  ConnectCard(pcsc, card, view);
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("EstablishContext"));
  EXPECT_EQ(card.LastResult, pcsc::kNoService);
  EXPECT_EQ(view.messageText, "Cannot establish connection\r\nReturnCode(ESTACON):  8010001D");
  EXPECT_TRUE(view.messages.empty());
}

// An unknown reader is reported in an information box, not in the message area, which keeps
// "before". No card handle is stored.
TEST_F(ConnectCardTest, AnUnknownReaderGetsItsOwnBox) {
  view.messageText = "before";
  pcsc.Queue("Connect", Failure(pcsc::kUnknownReader));
  ConnectCard(pcsc, card, view);
  EXPECT_THAT(view.messages,
              ElementsAre(ShownMessage{"Invalid Reader Name\r\nPlease enter thereader name "
                                       "correctly or select from the list",
                                       MessageIcon::Information}));
  EXPECT_EQ(view.messageText, "before");
  EXPECT_EQ(card.LastResult, pcsc::kUnknownReader);
  EXPECT_EQ(card.hCard, 0u);
}

// Any other failure puts a hint plus ConnectErrorText of the code into the message area, and
// releases the context this attempt made.
TEST_F(ConnectCardTest, AnyOtherConnectFailureShowsTheOutcomeInTheMessageArea) {
  pcsc.Queue("Connect", Failure(pcsc::kRemovedCard));
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(view.messageText,
            "Please ensure Simcard is inserted the correct way CardConnect: CardRemoved");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(card.LastResult, pcsc::kRemovedCard);
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("EstablishContext", "Connect", "ReleaseContext"));
}

// When Status fails, the state stays 0, which gives "Status: 0". The ATR part then shows the whole
// 255-byte room as zero bytes, and the card handle from Connect is kept.
TEST_F(ConnectCardTest, AFailedStatusStillWritesTheReportFromStateZero) {
  pcsc.Queue("Connect", ConnectReply(pcsc::kProtocolT1));
  pcsc.Queue("Status", Failure(pcsc::kRemovedCard));
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(card.LastResult, pcsc::kRemovedCard);
  std::string zeros;
  for (int i = 0; i < 255; ++i) zeros += "00 ";
  EXPECT_EQ(view.messageText, "Status: 0\r\nATR: " + zeros + "Active Protocol  : T=1 ");
  EXPECT_NE(card.hCard, 0u);
}

// Protocol 0x8 has no name in the table. ActiveProtocol takes the new value, but ProtocolName and
// the report keep the earlier "T=1 ".
TEST_F(ConnectCardTest, AProtocolOutsideTheTableKeepsThePreviousName) {
  pcsc.Queue("Connect", ConnectReply(pcsc::kProtocolT1));
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(card.ProtocolName, "T=1 ");
  pcsc.Queue("Connect", ConnectReply(0x8));
  ConnectCard(pcsc, card, view);
  EXPECT_EQ(card.ProtocolName, "T=1 ");
  EXPECT_EQ(card.ActiveProtocol, 0x8u);
  EXPECT_NE(view.messageText.find("Active Protocol  : T=1 "), std::string::npos);
}

// Only single listed values have names. The combination 3 (T=0 with T=1) gets an empty name, not a
// joined one.
TEST_F(ConnectCardTest, ProtocolNamesFollowTheTable) {
  EXPECT_EQ(ProtocolDisplayName(0), "Undefined");
  EXPECT_EQ(ProtocolDisplayName(1), "T=0 ");
  EXPECT_EQ(ProtocolDisplayName(2), "T=1 ");
  EXPECT_EQ(ProtocolDisplayName(0x10000), "Raw ");
  EXPECT_EQ(ProtocolDisplayName(0x80000000), "Default ");
  EXPECT_EQ(ProtocolDisplayName(3), "");
}

// States 1 to 6 have their own sentences. Any other state falls back to "Status: " followed by its
// decimal number, as 0 and 7 show.
TEST_F(ConnectCardTest, ReaderStatesFollowTheTable) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {1, "No card is currently inserted."},
      {2, "A card is inserted."},
      {3, "A card is inserted and the reader is swallowed."},
      {4, "The card is powered but the reader."},
      {5, "A card is inserted and awaits protocol negotiation."},
      {6, "A card is inserted and a protocol has been selected."},
      {0, "Status: 0"},
      {7, "Status: 7"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(ReaderStateText(state), text);
}

// The second connect makes its context and connection first. Only then does it disconnect the old
// card (leaving it) and release the old context, and Status follows on the new card.
TEST_F(ConnectCardTest, ASecondConnectReleasesTheFirstConnectionOnceTheNewOneStands) {
  ConnectCard(pcsc, card, view);
  const PcscHandle firstCard = card.hCard;
  const PcscHandle firstContext = card.hContext;
  pcsc.calls.clear();
  ConnectCard(pcsc, card, view);
  EXPECT_THAT(pcsc.CallNames(),
              ElementsAre("EstablishContext", "Connect", "Disconnect", "ReleaseContext", "Status"));
  const PcscHandle secondContext = card.hContext;
  EXPECT_EQ(pcsc.calls[1].handle, secondContext);
  EXPECT_EQ(pcsc.calls[2].handle, firstCard);
  EXPECT_EQ(pcsc.calls[2].a, pcsc::kLeaveCard);
  EXPECT_EQ(pcsc.calls[3].handle, firstContext);
  EXPECT_EQ(pcsc.calls[4].handle, card.hCard);
  EXPECT_NE(card.hCard, firstCard);
  EXPECT_NE(card.hContext, firstContext);
  EXPECT_EQ(card.LastResult, 0u);
}

// A context with no card handle is released after the new connect succeeds, with no Disconnect,
// because there is no card handle to disconnect.
TEST_F(ConnectCardTest, TheLoadContextIsReleasedOnceTheFreshOneIsConnected) {
  card.hContext = 0x77;
  ConnectCard(pcsc, card, view);
  EXPECT_THAT(pcsc.CallNames(),
              ElementsAre("EstablishContext", "Connect", "ReleaseContext", "Status"));
  EXPECT_EQ(pcsc.calls[2].handle, 0x77u);
  EXPECT_NE(card.hContext, 0x77u);
}

// A failed Card Connect releases only what the attempt made; the connection already open, the
// record's view of it and the message area stay as they were, so the next exchange still works.
TEST_F(ConnectCardTest, AFailedConnectKeepsTheOpenConnection) {
  struct Case {
    const char* name;
    const char* function;  // the call that fails
    PcscResult code;
    std::vector<std::string> calls;  // the failed attempt's calls
    bool areaKept;                   // false: the area shows the reason instead
  };
  const std::vector<Case> cases = {
      {"context", "EstablishContext", pcsc::kNoService, {"EstablishContext"}, false},
      {"unknown reader",
       "Connect",
       pcsc::kUnknownReader,
       {"EstablishContext", "Connect", "ReleaseContext"},
       true},
      {"sharing violation",
       "Connect",
       pcsc::kSharingViolation,
       {"EstablishContext", "Connect", "ReleaseContext"},
       false},
      {"no card",
       "Connect",
       0x8010000C,  // SCARD_E_NO_SMARTCARD
       {"EstablishContext", "Connect", "ReleaseContext"},
       false},
  };
  // Each case uses its own fake, record and window. It first connects with T=1 to build an open
  // connection, takes a snapshot, then connects to a different reader name with one call set to
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    Module1 record;
    RecordingReaderView window;
    window.readerBoxText = "TELVAR Virtual Reader T1 01 00";
    fake.Queue("Connect", ConnectReply(pcsc::kProtocolT1));
    fake.Queue("Status", StatusReply(pcsc::kStateSpecific, {0x3B, 0x02, 0x14}, pcsc::kProtocolT1));
    ConnectCard(fake, record, window);
    // A full copy of the record, so every field can be compared after the failed attempt.
    const Module1 before = record;
    const std::string areaBefore = window.messageText;

    window.readerBoxText = "No Such Reader";
    fake.calls.clear();
    fake.Queue(c.function, Failure(c.code));
    ConnectCard(fake, record, window);

    EXPECT_EQ(fake.CallNames(), c.calls);
    if (c.calls.size() == 3) {
      // The release is of the attempt's own context, not the open one.
      EXPECT_EQ(fake.calls[2].handle, fake.calls[1].handle);
      EXPECT_NE(fake.calls[2].handle, before.hContext);
    }
    EXPECT_EQ(record.LastResult, c.code);
    EXPECT_EQ(record.hCard, before.hCard);
    EXPECT_EQ(record.hContext, before.hContext);
    // The failed attempt must leave the protocol that the open connection reports.
    EXPECT_EQ(record.ActiveProtocol, pcsc::kProtocolT1);
    EXPECT_EQ(record.ShareMode, before.ShareMode);
    EXPECT_EQ(record.ProtocolName, "T=1 ");
    EXPECT_EQ(record.ReportText, before.ReportText);
    EXPECT_EQ(record.AtrLength, before.AtrLength);
    // Only the unknown-reader case keeps the area, because its reason goes to a message box
    // instead.
    if (c.areaKept) {
      EXPECT_EQ(window.messageText, areaBefore);
    } else {
      EXPECT_NE(window.messageText, areaBefore);
    }
  }
}

// Codes without a name fall back to "SCardConnectReturnCode : " followed by the code in hex with
// no leading zeros. This includes 0, which gives "0", and 0x8010000C, which has no entry of its
// own.
TEST(ConnectErrorText, FollowsTheTableInOrder) {
  const std::vector<std::pair<PcscResult, std::string>> cases = {
      {0x8, "Card Unavailable"},
      {0x10, "Empty"},
      {0x80100069, "CardRemoved"},
      {0x8010000B, "Scard Sharing Violation"},
      {0x80100010, "Scard not ready"},
      {0x8010000F, "Protocol Mismatch"},
      {0x80100011, "Invalid Parameter was passed"},
      {0x8010000C, "SCardConnectReturnCode : 8010000C"},
      {0x2A, "SCardConnectReturnCode : 2A"},
      {0, "SCardConnectReturnCode : 0"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ConnectErrorText(code), text);
}

// Uses the same fake, record and view as the connect tests.
class DisconnectCardTest : public ConnectCardTest {};

// Disconnect leaves the card and clears the card handle and the message area. The context stays
// for the next connect.
TEST_F(DisconnectCardTest, LeavesTheCardAndKeepsTheContext) {
  card.hCard = 0x42;
  card.hContext = 0x41;
  view.messageText = "report";
  DisconnectCard(pcsc, card, view);
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("Disconnect"));
  EXPECT_EQ(pcsc.calls[0].handle, 0x42u);
  EXPECT_EQ(pcsc.calls[0].a, pcsc::kLeaveCard);
  EXPECT_EQ(card.hCard, 0u);
  EXPECT_EQ(card.hContext, 0x41u);
  EXPECT_EQ(view.messageText, "");
}

// The handle is cleared even when Disconnect fails. LastResult still records the failure.
TEST_F(DisconnectCardTest, AFailedDisconnectStillForgetsTheHandle) {
  card.hCard = 0x42;
  pcsc.Queue("Disconnect", Failure(pcsc::kInvalidHandle));
  DisconnectCard(pcsc, card, view);
  EXPECT_EQ(card.LastResult, pcsc::kInvalidHandle);
  EXPECT_EQ(card.hCard, 0u);
}

// When the card handle is 0, no PC/SC call is made and LastResult stays as it was. The message
// area is still written once, with empty text.
TEST_F(DisconnectCardTest, WithoutAConnectionOnlyClearsTheMessageArea) {
  card.LastResult = 0x1234;
  view.messageText = "text";
  DisconnectCard(pcsc, card, view);
  EXPECT_TRUE(pcsc.calls.empty());
  EXPECT_EQ(card.LastResult, 0x1234u);
  EXPECT_EQ(view.messageText, "");
  EXPECT_EQ(view.messageTextWrites, 1);
}

}  // namespace
}  // namespace telvar
