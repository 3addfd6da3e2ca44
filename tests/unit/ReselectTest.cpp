/*
 * Checks what happens when the reader selection window is reopened while the panel holds a
 * connection: the window either keeps that connection or swaps in a new one. It also checks that
 * every PC/SC context and card handle ends up released or disconnected exactly once.
 * HoldConnection records the panel's state before the window loads, and the window works on
 * contexts of its own. SettleConnection then decides which connection survives, and
 * CloseConnection ends whatever is left. The fake's call log is tallied per handle to count
 * releases and disconnects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "readers/ReaderSelection.h"
#include "readers/Reselect.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::RecordingReaderView;

// The values are distinct so the ledger can tell each handle apart. The window and connect
// contexts are the two EstablishContext replies queued in SetUp.
constexpr PcscHandle kPanelContext = 0x100;
constexpr PcscHandle kPanelCard = 0x200;
constexpr PcscHandle kWindowContext = 0x300;
constexpr PcscHandle kConnectContext = 0x400;
constexpr PcscHandle kNewCard = 0x500;

// Every reply reports T=1 as the protocol, so a kept connection that still shows T=0 proves its
// protocol was not overwritten.
FakeReply Handle(PcscHandle handle, PcscResult result = 0) {
  FakeReply reply;
  reply.handle = handle;
  reply.result = result;
  reply.value = pcsc::kProtocolT1;
  return reply;
}

// Every context and card handle the fake gave out (and the panel's, open beforehand), with how
// often each was released or disconnected.
struct Ledger {
  std::map<PcscHandle, int> contextReleases;
  std::map<PcscHandle, int> cardDisconnects;
};

// The panel's handles are seeded at zero so they are checked even when never released; without
// this, operator[] would add only the handles that appear in calls.
Ledger Tally(const FakePcsc& pcsc) {
  Ledger ledger;
  ledger.contextReleases[kPanelContext] = 0;
  ledger.cardDisconnects[kPanelCard] = 0;
  for (const auto& call : pcsc.calls) {
    if (call.function == "ReleaseContext") ++ledger.contextReleases[call.handle];
    if (call.function == "Disconnect") ++ledger.cardDisconnects[call.handle];
  }
  return ledger;
}

struct ReselectCase {
  const char* name;
  // What the user does in the reader window before Close.
  std::function<void(FakePcsc&, ReaderSelection&, RecordingReaderView&)> act;
  // replaced is the answer expected from SettleConnection. liveContext and liveCard are what the
  // card must hold afterwards, and are the only handles allowed to stay open until the close.
  bool replaced;
  PcscHandle liveContext;
  PcscHandle liveCard;
  const char* readerName;
};

// Cases print as their names (gtest would print their bytes, padding included).
void PrintTo(const ReselectCase& c, std::ostream* out) {
  *out << c.name;
}

class Reselect : public ::testing::TestWithParam<ReselectCase> {
 protected:
  void SetUp() override {
    card.hContext = kPanelContext;
    card.hCard = kPanelCard;
    card.ReaderName = "TELVAR Virtual Reader T0 00 00";
    card.ShareMode = static_cast<std::int32_t>(pcsc::kShareShared);
    card.ActiveProtocol = pcsc::kProtocolT0;
    card.ProtocolName = "T=0 ";
    FakeReply list;
    // The explicit length of 63 keeps the embedded zeros: two 30-character names, each followed by
    // a zero, plus the closing zero.
    list.text =
        std::string("TELVAR Virtual Reader T0 00 00\0TELVAR Virtual Reader T1 01 00\0\0", 63);
    pcsc.SetDefault("ListReaders", list);
    // These are queued in the order of use: the window's listing takes the first context and a
    // connect takes the second.
    pcsc.Queue("EstablishContext", Handle(kWindowContext));
    pcsc.Queue("EstablishContext", Handle(kConnectContext));
  }

  FakePcsc pcsc;
  Module1 card;
  RecordingReaderView view;
};

TEST_P(Reselect, KeepsOrReplacesTheConnectionAndReleasesEveryContextOnce) {
  const ReselectCase& c = GetParam();
  ReaderSelection window(pcsc, card, view);

  const HeldConnection held = HoldConnection(card);
  window.Load();
  // The window lists on a context of its own; the panel's stays open beside it.
  EXPECT_EQ(pcsc.Last("ListReaders").handle, kWindowContext);
  EXPECT_EQ(Tally(pcsc).contextReleases[kPanelContext], 0);
  c.act(pcsc, window, view);
  EXPECT_EQ(SettleConnection(pcsc, card, held), c.replaced);

  EXPECT_EQ(card.hContext, c.liveContext);
  EXPECT_EQ(card.hCard, c.liveCard);
  EXPECT_EQ(card.ReaderName, c.readerName);
  Ledger ledger = Tally(pcsc);
  // Every handle except the surviving ones must be freed exactly once. A liveCard of 0 therefore
  // means the panel's card had to be disconnected.
  for (const auto& [context, releases] : ledger.contextReleases) {
    EXPECT_EQ(releases, context == c.liveContext ? 0 : 1) << std::hex << context;
  }
  for (const auto& [handle, disconnects] : ledger.cardDisconnects) {
    EXPECT_EQ(disconnects, handle == c.liveCard ? 0 : 1) << std::hex << handle;
  }
  if (c.liveCard == kPanelCard) {
    EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT0);
    EXPECT_EQ(card.ProtocolName, "T=0 ");
  }

  // The panel's own end releases what is left, once.
  CloseConnection(pcsc, card, pcsc::kResetCard);
  // After the close every context has been released once, and no card handle has been disconnected
  // twice.
  ledger = Tally(pcsc);
  for (const auto& [context, releases] : ledger.contextReleases) {
    EXPECT_EQ(releases, 1) << std::hex << context;
  }
  for (const auto& [handle, disconnects] : ledger.cardDisconnects) {
    EXPECT_LE(disconnects, 1) << std::hex << handle;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReaderWindowOpenedAgain, Reselect,
    ::testing::Values(
        ReselectCase{"CloseAtOnce", [](FakePcsc&, ReaderSelection&, RecordingReaderView&) {}, false,
                     kPanelContext, kPanelCard, "TELVAR Virtual Reader T0 00 00"},
        ReselectCase{"ConnectToTheOtherReader",
                     [](FakePcsc& pcsc, ReaderSelection& window, RecordingReaderView& view) {
                       // Selecting the second listed reader makes the new connection's reader name
                       // the T1 one.
                       view.SelectReader(1);
                       pcsc.Queue("Connect", Handle(kNewCard));
                       window.CardConnect();
                     },
                     true, kConnectContext, kNewCard, "TELVAR Virtual Reader T1 01 00"},
        ReselectCase{"DisconnectThenClose",
                     [](FakePcsc&, ReaderSelection& window, RecordingReaderView&) {
                       window.CardDisconnect();
                     },
                     false, kPanelContext, 0, "TELVAR Virtual Reader T0 00 00"}),
    [](const ::testing::TestParamInfo<ReselectCase>& info) { return info.param.name; });

// A connect that fails in the window costs nothing the panel holds beyond what the connect flow
// itself gives up, and leaves no context behind.
TEST_F(Reselect, AFailedConnectLeavesNoContextBehind) {
  // The name typed into the reader box is not a listed reader, so the connect fails. Both the
  // window's context and the connect context must still be released, while the panel's context
  // stays open.
  ReaderSelection window(pcsc, card, view);
  const HeldConnection held = HoldConnection(card);
  window.Load();
  view.readerBoxText = "No Such Reader";
  pcsc.Queue("Connect", Handle(0, pcsc::kUnknownReader));
  window.CardConnect();
  EXPECT_FALSE(SettleConnection(pcsc, card, held));

  EXPECT_EQ(card.hContext, kPanelContext);
  EXPECT_EQ(card.ReaderName, "TELVAR Virtual Reader T0 00 00");
  Ledger ledger = Tally(pcsc);
  EXPECT_EQ(ledger.contextReleases[kPanelContext], 0);
  EXPECT_EQ(ledger.contextReleases[kWindowContext], 1);
  EXPECT_EQ(ledger.contextReleases[kConnectContext], 1);
  // The panel's card handle is either still open (and then never disconnected) or gone once.
  EXPECT_EQ(ledger.cardDisconnects[kPanelCard], card.hCard == kPanelCard ? 0 : 1);

  CloseConnection(pcsc, card, pcsc::kResetCard);
  ledger = Tally(pcsc);
  for (const auto& [context, releases] : ledger.contextReleases) {
    EXPECT_EQ(releases, 1) << std::hex << context;
  }
}

}  // namespace
}  // namespace telvar
