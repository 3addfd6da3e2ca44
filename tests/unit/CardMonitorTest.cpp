/*
 * Tests for two pieces of the session layer, both run against a FakePcsc that hands out scripted
 * replies for each function name and records every call. CardWatcher keeps its own context and
 * waits on the reader and the plug-and-play notification entry. It reports each change of state
 * once, through the callback given to it, and drops and re-establishes its context when the
 * service goes away. The thread tests use ScriptedWaits, whose calls can be made to block until
 * they are cancelled or thawed, to check how Stop, Watch and Cancel behave on a running watcher.
 * SessionKeeper receives sightings through Apply and turns each into a StatusLine and a notice.
 * When a card comes back, it reconnects the adopted Module1 connection or replaces it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "card/PcscConstants.h"
#include "session/CancelAside.h"
#include "session/CardMonitor.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/ScriptedWaits.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::ScriptedWaits;
using State = CardSighting::State;

using pcsc::kCancelled;
using pcsc::kRemovedCard;
using pcsc::kServiceStopped;
using pcsc::kTimeout;
// Reader state flags used to build the events that GetStatusChange returns.
constexpr std::uint32_t kChanged = pcsc::kEventChanged;
constexpr std::uint32_t kUnknown = pcsc::kEventUnknown;
constexpr std::uint32_t kEmpty = pcsc::kEventEmpty;
constexpr std::uint32_t kPresent = pcsc::kEventPresent;
const std::string kReader = "TELVAR Virtual Reader T0 00 00";

// Packs a GetStatusChange answer. The state is always marked changed, and the reader's event
// counter is placed in the upper 16 bits. The ATR travels as the reply bytes.
FakeReply Event(std::uint32_t state, std::uint32_t events, std::vector<std::uint8_t> atr = {}) {
  FakeReply reply;
  reply.value = state | kChanged | (events << 16);
  reply.bytes = std::move(atr);
  return reply;
}

// A reply that carries a result and the handle that the call hands out, such as a context or a
// card handle. Its value gives T=1 as the protocol, which is why every connect or reconnect below
// reports T=1.
FakeReply Result(PcscResult code, PcscHandle handle = 0) {
  FakeReply reply;
  reply.result = code;
  reply.handle = handle;
  reply.value = pcsc::kProtocolT1;
  return reply;
}

class Watcher : public ::testing::Test {
 protected:
  // pcsc and seen are declared before watcher, so they exist before the watcher takes them. 1000
  // is the wait time that each GetStatusChange receives.
  Watcher()
      : watcher(
            pcsc, [this](const CardSighting& s) { seen.push_back(s); }, 1000, 0) {
    // Steps with nothing queued time out and report nothing.
    pcsc.SetDefault("GetStatusChange", Result(kTimeout));
    pcsc.Queue("EstablishContext", Result(0, 0x10));
    watcher.Watch(kReader);
  }

  std::vector<State> States() const {
    std::vector<State> states;
    for (const CardSighting& s : seen) states.push_back(s.state);
    return states;
  }

  FakePcsc pcsc;
  std::vector<CardSighting> seen;
  CardWatcher watcher;
};

TEST_F(Watcher, WaitsOnItsOwnContextForTheReaderAndTheReaderList) {
  pcsc.Queue("GetStatusChange", Event(kPresent, 1, {0x3B, 0x02}));
  pcsc.Queue("GetStatusChange", Event(kPresent, 1, {0x3B, 0x02}));
  // The first step also establishes the context, which comes back as 0x10 from the reply queued in
  // the fixture.
  EXPECT_TRUE(watcher.Step());
  EXPECT_TRUE(watcher.Step());

  EXPECT_THAT(pcsc.CallNames(),
              ElementsAre("EstablishContext", "GetStatusChange", "GetStatusChange"));
  const auto& wait = pcsc.calls[1];
  EXPECT_EQ(wait.handle, 0x10u);
  EXPECT_EQ(wait.a, 1000u);
  // The two names are passed newline-terminated in one text: the reader, then the plug-and-play
  // notification entry.
  EXPECT_EQ(wait.text, kReader + "\n\\\\?PnP?\\Notification\n");
  // One report for the card; the same state again is no news.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, State::CardIn);
  EXPECT_EQ(seen[0].reader, kReader);
  EXPECT_EQ(seen[0].atr, (std::vector<std::uint8_t>{0x3B, 0x02}));
  EXPECT_EQ(seen[0].events, 1u);
}

TEST_F(Watcher, ReportsEachTransitionOnce) {
  pcsc.Queue("GetStatusChange", Event(kPresent, 1, {0x3B}));
  pcsc.Queue("GetStatusChange", Event(kEmpty, 2));
  pcsc.Queue("GetStatusChange", Result(kTimeout));
  pcsc.Queue("GetStatusChange", Result(kCancelled));
  pcsc.Queue("GetStatusChange", Event(kPresent, 3, {0x3B}));
  pcsc.Queue("GetStatusChange", Event(kUnknown, 0));
  // Six steps but four reports. The timeout and the cancelled wait report nothing, and the unknown
  // state is reported as NoReader.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(watcher.Step());
  EXPECT_THAT(States(), ElementsAre(State::CardIn, State::NoCard, State::CardIn, State::NoReader));
  // The third report carries the event count of its own answer, which is 3.
  EXPECT_EQ(seen[2].events, 3u);
  EXPECT_EQ(pcsc.Count("EstablishContext"), 1) << "a time-out or a cancel keeps the context";
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 0);
}

TEST_F(Watcher, EachWaitStartsFromTheLastStateSeen) {
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  watcher.Step();
  watcher.Step();
  // Unaware (0) first, so that the first wait answers at once; then the state seen, without
  // its changed flag, so that the next wait blocks until the reader changes again.
  EXPECT_EQ(pcsc.calls[1].b, 0u);
  // The event count is kept in the upper bits of the next current state; only the changed flag is
  // cleared.
  EXPECT_EQ(pcsc.calls[2].b, kPresent | (1u << 16));
}

struct GoneCase {
  const char* name;
  PcscResult code;
};

// Cases print as their names (gtest would print their bytes, padding included).
void PrintTo(const GoneCase& c, std::ostream* out) {
  *out << c.name;
}

// Reuses the Watcher fixture with one failure code per instance.
class WatcherServiceGone : public Watcher, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(WatcherServiceGone, DropsItsContextAndWaitsForTheServiceToComeBack) {
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  // The wait fails with the code for this instance. The watcher reports ServiceDown with that code
  // and releases context 0x10.
  pcsc.Queue("GetStatusChange", Result(GetParam().code));
  // Two failed attempts to establish a new context, then a third that succeeds with 0x20. That
  // makes four EstablishContext calls counting the first one.
  pcsc.Queue("EstablishContext", Result(pcsc::kNoService));
  pcsc.Queue("EstablishContext", Result(pcsc::kNoService));
  pcsc.Queue("EstablishContext", Result(0, 0x20));
  pcsc.Queue("GetStatusChange", Event(kUnknown, 0));
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(watcher.Step());

  EXPECT_THAT(States(),
              ElementsAre(State::CardIn, State::ServiceDown, State::NoReader, State::CardIn));
  // The ServiceDown sighting carries the code that ended the wait.
  EXPECT_EQ(seen[1].code, GetParam().code);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, 0x10u);
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 1);
  EXPECT_EQ(pcsc.Count("EstablishContext"), 4);
  EXPECT_EQ(pcsc.Last("GetStatusChange").handle, 0x20u) << "waits on the fresh context";
}

INSTANTIATE_TEST_SUITE_P(Codes, WatcherServiceGone,
                         ::testing::Values(GoneCase{"NoService", pcsc::kNoService},
                                           GoneCase{"ServiceStopped", kServiceStopped},
                                           GoneCase{"InvalidHandle", pcsc::kInvalidHandle}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Watcher, AnotherReaderCancelsTheWaitAndIsReportedAnew) {
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  watcher.Step();
  // Watching a new reader cancels the wait that is under way on the current context, which is
  // 0x10.
  watcher.Watch("Other");
  EXPECT_EQ(pcsc.Last("Cancel").handle, 0x10u);
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  watcher.Step();
  EXPECT_EQ(pcsc.Last("GetStatusChange").text, "Other\n\\\\?PnP?\\Notification\n");
  ASSERT_EQ(seen.size(), 2u);
  // The same present state is reported again because it belongs to another reader.
  EXPECT_EQ(seen[1].reader, "Other");
}

TEST(WatcherStop, EndsTheStepsAndTheContextGoesOnce) {
  FakePcsc pcsc;
  pcsc.Queue("EstablishContext", Result(0, 0x10));
  pcsc.Queue("GetStatusChange", Event(kPresent, 1));
  {
    // The watcher lives in this block, so its destruction can be checked separately from Stop.
    CardWatcher watcher(
        pcsc, [](const CardSighting&) {}, 1000, 0);
    watcher.Watch(kReader);
    EXPECT_TRUE(watcher.Step());
    watcher.Stop();
    // After Stop, Step returns false. The context stays held until the destructor, which releases
    // it exactly once.
    EXPECT_FALSE(watcher.Step());
    EXPECT_EQ(pcsc.Last("Cancel").handle, 0x10u);
    EXPECT_EQ(pcsc.Count("ReleaseContext"), 0);
  }
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 1);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, 0x10u);
}

TEST(WatcherThread, StopCancelsTheWaitAndJoins) {
  ScriptedWaits pcsc;
  // Waits here are unbounded, so only a cancel ends them.
  CardWatcher watcher(
      pcsc, [](const CardSighting&) {}, 0xFFFFFFFF, 0);
  watcher.Watch("A");
  std::thread thread([&] { watcher.Run(); });
  ASSERT_TRUE(pcsc.AwaitWaitOn("A"));
  // Switching readers cancels the wait on A. The thread then waits on B without establishing a
  // second context.
  watcher.Watch("B");
  ASSERT_TRUE(pcsc.AwaitWaitOn("B")) << "the wait on A was cancelled, B waited on";
  EXPECT_TRUE(watcher.Stop(std::chrono::seconds(5))) << "a wait that only a cancel ends";
  thread.join();
  // One context for the whole run, released once when Run ends.
  EXPECT_EQ(pcsc.Established(), 1);
  EXPECT_EQ(pcsc.Released(), 1);
}

TEST(WatcherThread, StopGivesUpOnACallNoCancelEndsAndNothingIsReportedAfter) {
  ScriptedWaits pcsc;
  // EstablishContext blocks until Thaw, and Cancel does not end it.
  pcsc.Freeze("EstablishContext");
  std::atomic<int> reports{0};
  // The thread holds its own shared_ptr, so the watcher outlives a Stop that gave up while Run is
  // still stuck in the call.
  auto watcher = std::make_shared<CardWatcher>(
      pcsc, [&](const CardSighting&) { ++reports; }, 0xFFFFFFFF, 0);
  watcher->Watch("A");
  std::thread thread([watcher] { watcher->Run(); });
  ASSERT_TRUE(pcsc.AwaitEntered("EstablishContext"));
  // Stop returns false when the thread has not ended within the time given.
  EXPECT_FALSE(watcher->Stop(std::chrono::milliseconds(100)));
  pcsc.Thaw();
  thread.join();  // it ends on its own once the call returns
  // The call returns after Stop, yet the callback is never run. Every context established is also
  // released.
  EXPECT_EQ(reports.load(), 0);
  EXPECT_EQ(pcsc.Established(), pcsc.Released());
}

// With a service that does not answer, SCardCancel does not return either: stopping a watcher
// then must not start one cancelling thread after another, each stuck in the service.
TEST(WatcherThread, AtMostOneCancelIsUnderWayPerContext) {
  // CancelAsidePcsc takes the ScriptedWaits through a shared_ptr, so both can reach the same
  // scripted service.
  auto waits = std::make_shared<ScriptedWaits>();
  CancelAsidePcsc aside(waits);
  CardWatcher watcher(
      aside, [](const CardSighting&) {}, 0xFFFFFFFF, 0);
  watcher.Watch("A");
  std::thread thread([&] { watcher.Run(); });
  ASSERT_TRUE(waits->AwaitWaitOn("A"));
  waits->Freeze("Cancel");
  // Cancel is frozen, so Stop times out. A repeated stop must not send a second Cancel while the
  // first is still stuck.
  EXPECT_FALSE(watcher.Stop(std::chrono::milliseconds(300))) << "the cancel has not returned";
  ASSERT_TRUE(waits->AwaitEntered("Cancel"));
  EXPECT_EQ(waits->Cancels(), 1);
  waits->Thaw();  // the cancel returns and ends the wait
  thread.join();
  // The count is still 1 after the thaw, so no further Cancel was started while the first one was
  // stuck.
  EXPECT_EQ(waits->Cancels(), 1);
  EXPECT_EQ(waits->Released(), 1);
}

class Keeper : public ::testing::Test {
 protected:
  // Describes a card already connected in shared mode with T=0, context 0x200 and handle 0x300.
  // Adopt makes this connection the one the keeper manages.
  void SetUp() override {
    card.hContext = 0x200;
    card.hCard = 0x300;
    card.ReaderName = kReader;
    card.ShareMode = static_cast<std::int32_t>(pcsc::kShareShared);
    card.ActiveProtocol = pcsc::kProtocolT0;
    card.ProtocolName = "T=0 ";
    keeper.Adopt();
  }

  // Builds a sighting. An ATR is attached only to CardIn, as the watcher reports it.
  static CardSighting Seen(State state, std::uint32_t events = 1,
                           std::vector<std::uint8_t> atr = {0x3B, 0x02, 0x14, 0x50},
                           const std::string& reader = kReader) {
    CardSighting s;
    s.state = state;
    s.reader = reader;
    s.events = events;
    if (state == State::CardIn) s.atr = std::move(atr);
    return s;
  }

  FakePcsc pcsc;
  Module1 card;
  SessionKeeper keeper{pcsc, card};
};

TEST_F(Keeper, ShowsTheReaderTheCardItsProtocolAndAtr) {
  // The first CardIn on an adopted connection only shows the state and sends nothing.
  const StatusLine line = keeper.Apply(Seen(State::CardIn));
  EXPECT_EQ(line.state, kReader + ": card in, T=0, ATR 3B 02 14 50");
  EXPECT_EQ(line.notice, "");
  EXPECT_TRUE(pcsc.calls.empty());
  EXPECT_EQ(keeper.Reader(), kReader);
}

TEST_F(Keeper, APulledCardIsShownAndTheCardBackIsReconnectedOnItsHandle) {
  keeper.Apply(Seen(State::CardIn, 1));
  StatusLine line = keeper.Apply(Seen(State::NoCard, 2));
  EXPECT_EQ(line.state, kReader + ": No card");
  EXPECT_EQ(line.notice, "Card removed");
  EXPECT_TRUE(pcsc.calls.empty()) << "nothing is sent while the card is out";

  pcsc.Queue("Reconnect", Result(0));
  // A CardIn after NoCard, with a new event count, reconnects on the same handle. It asks for
  // shared mode and T=0 or T=1 and leaves the card as it is. The protocol in the reply (T=1) and
  // the new ATR are written into card.
  line = keeper.Apply(Seen(State::CardIn, 3, {0x3B, 0x02, 0x14, 0x51}));
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("Reconnect"));
  const auto& reconnect = pcsc.Last("Reconnect");
  EXPECT_EQ(reconnect.handle, 0x300u);
  EXPECT_EQ(reconnect.a, pcsc::kShareShared);
  EXPECT_EQ(reconnect.b, pcsc::kProtocolT0OrT1);
  EXPECT_EQ(reconnect.length, pcsc::kLeaveCard);
  EXPECT_EQ(line.notice, "Card reset: verify the PINs again");
  EXPECT_EQ(line.state, kReader + ": card in, T=1, ATR 3B 02 14 51");
  EXPECT_EQ(card.ActiveProtocol, pcsc::kProtocolT1);
  EXPECT_EQ(card.hCard, 0x300u);
  EXPECT_EQ(card.AtrLength, 4u);
  EXPECT_EQ(card.AtrBuffer[3], 0x51);

  // Settled: the same card seen again sends nothing more.
  keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_EQ(pcsc.calls.size(), 1u);
}

TEST_F(Keeper, ACardSwappedBetweenTwoLooksIsReconnectedToo) {
  keeper.Apply(Seen(State::CardIn, 1));
  // The event count changed from 1 to 3 with no NoCard in between, so the card is treated as new
  // and reconnected.
  keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("Reconnect"));
}

TEST_F(Keeper, WhenTheHandlesAreGoneANewContextAndConnectTakeTheirPlace) {
  keeper.Apply(Seen(State::NoCard, 2));
  // An invalid handle from Reconnect leads to Disconnect and a Connect on the old context. When
  // that Connect also reports an invalid handle, the old context is released and a new one is
  // established before Connect is tried again.
  pcsc.Queue("Reconnect", Result(pcsc::kInvalidHandle));
  pcsc.Queue("Connect", Result(pcsc::kInvalidHandle));
  pcsc.Queue("Connect", Result(0, 0x301));
  const StatusLine line = keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("Reconnect", "Disconnect", "Connect", "ReleaseContext",
                                            "EstablishContext", "Connect"));
  EXPECT_EQ(pcsc.Last("Disconnect").handle, 0x300u);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, 0x200u);
  EXPECT_EQ(pcsc.Last("Connect").text, kReader);
  EXPECT_EQ(card.hCard, 0x301u);
  EXPECT_EQ(line.notice, "Card reset: verify the PINs again");
}

TEST_F(Keeper, AReconnectThatFailsOtherwiseConnectsOnTheSameContext) {
  keeper.Apply(Seen(State::NoCard, 2));
  // Any other failure from Reconnect falls back to Connect on the same context, 0x200, without
  // touching the context.
  pcsc.Queue("Reconnect", Result(kRemovedCard));
  pcsc.Queue("Connect", Result(0, 0x301));
  keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_THAT(pcsc.CallNames(), ElementsAre("Reconnect", "Disconnect", "Connect"));
  EXPECT_EQ(pcsc.Last("Connect").handle, 0x200u);
}

TEST_F(Keeper, AServiceGoneAndBackGetsAFreshContextOnceTheReaderIsListed) {
  keeper.Apply(Seen(State::CardIn, 1));
  StatusLine line = keeper.Apply(Seen(State::ServiceDown));
  EXPECT_EQ(line.state, "PC/SC service not available");
  EXPECT_EQ(line.notice, "Waiting for the PC/SC service to reconnect");
  // Neither ServiceDown nor NoReader sends anything; the old handles are kept until a card is
  // seen.
  line = keeper.Apply(Seen(State::NoReader, 0));
  EXPECT_EQ(line.state, kReader + ": reader not available");
  EXPECT_TRUE(pcsc.calls.empty());

  pcsc.Queue("EstablishContext", Result(0, 0x400));
  pcsc.Queue("Connect", Result(0, 0x500));
  // The first CardIn after the service returns disconnects 0x300 and releases 0x200. It then
  // connects on the fresh context 0x400 in shared mode, and both new handles are stored into card.
  line = keeper.Apply(Seen(State::CardIn, 1));
  EXPECT_THAT(pcsc.CallNames(),
              ElementsAre("Disconnect", "ReleaseContext", "EstablishContext", "Connect"));
  EXPECT_EQ(pcsc.Last("Disconnect").handle, 0x300u);
  EXPECT_EQ(pcsc.Last("ReleaseContext").handle, 0x200u);
  EXPECT_EQ(pcsc.Last("Connect").handle, 0x400u);
  EXPECT_EQ(pcsc.Last("Connect").a, pcsc::kShareShared);
  EXPECT_EQ(card.hContext, 0x400u);
  EXPECT_EQ(card.hCard, 0x500u);
  EXPECT_EQ(line.notice, "PC/SC service back: reconnected. Card reset: verify the PINs again");
  EXPECT_EQ(line.state, kReader + ": card in, T=1, ATR 3B 02 14 50");
}

TEST_F(Keeper, AFailedReconnectSaysSoAndTriesAgainOnTheNextChange) {
  keeper.Apply(Seen(State::NoCard, 2));
  pcsc.Queue("Reconnect", Result(pcsc::kSharingViolation));
  pcsc.Queue("Connect", Result(pcsc::kSharingViolation));
  // Both Reconnect and Connect fail. hCard is set to 0, and the notice starts with the reason.
  StatusLine line = keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_EQ(line.notice.rfind("Reconnect failed: ", 0), 0u) << line.notice;
  EXPECT_EQ(line.state, kReader + ": card in, not connected, ATR 3B 02 14 50");
  EXPECT_EQ(card.hCard, 0u);

  pcsc.Queue("Connect", Result(0, 0x301));
  // The same event count still triggers a new attempt while not connected. With hCard at 0, it
  // goes straight to Connect on context 0x200.
  line = keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_EQ(pcsc.Last("Connect").handle, 0x200u);
  EXPECT_EQ(card.hCard, 0x301u);
  EXPECT_EQ(line.notice, "Card reset: verify the PINs again");
}

TEST_F(Keeper, WithoutAConnectionItOnlyShowsAndNeverConnects) {
  // Adopting hCard 0 makes the keeper show states only. There is no removal notice, and no PC/SC
  // call even after ServiceDown.
  card.hCard = 0;
  keeper.Adopt();
  keeper.Apply(Seen(State::CardIn, 1));
  StatusLine line = keeper.Apply(Seen(State::NoCard, 2));
  EXPECT_EQ(line.notice, "");
  line = keeper.Apply(Seen(State::CardIn, 3));
  EXPECT_EQ(line.state, kReader + ": card in, not connected, ATR 3B 02 14 50");
  keeper.Apply(Seen(State::ServiceDown));
  keeper.Apply(Seen(State::CardIn, 1));
  EXPECT_TRUE(pcsc.calls.empty());
}

TEST_F(Keeper, TheReaderNameShowsEveryByteVisiblyAndIsConnectedByItsBytes) {
  // Latin-1 from a driver, a right-to-left override, a line feed.
  const std::string listed = "Leser \xE4 \xE2\x80\xAE 00\n00";
  const std::string shown = "Leser \\xE4 \\u202E 00\\x0A00";
  card.ReaderName = listed;
  keeper.Adopt();
  EXPECT_EQ(keeper.Apply(Seen(State::CardIn, 1, {0x3B}, listed)).state,
            shown + ": card in, T=0, ATR 3B");
  EXPECT_EQ(keeper.Apply(Seen(State::NoCard, 2, {}, listed)).state, shown + ": No card");
  EXPECT_EQ(keeper.Apply(Seen(State::NoReader, 2, {}, listed)).state,
            shown + ": reader not available");
  pcsc.Queue("Reconnect", Result(pcsc::kInvalidHandle));
  pcsc.Queue("Connect", Result(0, 0x301));
  EXPECT_EQ(keeper.Apply(Seen(State::CardIn, 3, {0x3B}, listed)).state,
            shown + ": card in, T=1, ATR 3B");
  // The shown name is escaped, but Connect gets the name's original bytes.
  EXPECT_EQ(pcsc.Last("Connect").text, listed);
  card.hCard = 0;
  keeper.Adopt();
  EXPECT_EQ(keeper.Apply(Seen(State::CardIn, 4, {0x3B}, listed)).state,
            shown + ": card in, not connected, ATR 3B");
}

// The reminder to verify the PINs holds until a PIN is verified; other notices stay.
TEST_F(Keeper, AVerifiedPinClearsTheReminderToVerifyThePins) {
  // The notice is in place only after a reconnect, and PinVerified clears it. Seeing the same card
  // again does not set it back.
  keeper.Apply(Seen(State::NoCard, 2));
  pcsc.Queue("Reconnect", Result(0));
  EXPECT_EQ(keeper.Apply(Seen(State::CardIn, 3)).notice, "Card reset: verify the PINs again");
  keeper.PinVerified();
  EXPECT_EQ(keeper.Notice(), "");
  EXPECT_EQ(keeper.Apply(Seen(State::CardIn, 3)).notice, "") << "and does not come back";

  // The notice set for a reset by another program is also cleared by PinVerified.
  keeper.CardResetByAnotherProgram();
  EXPECT_EQ(keeper.Notice(), "Another program reset the card: reconnected. Verify the PINs again");
  keeper.PinVerified();
  EXPECT_EQ(keeper.Notice(), "");

  keeper.Apply(Seen(State::NoCard, 4));
  // "Card removed" is not a PIN reminder, so PinVerified leaves it.
  keeper.PinVerified();
  EXPECT_EQ(keeper.Notice(), "Card removed");
}

TEST_F(Keeper, AReportAboutTheReaderWatchedBeforeIsIgnored) {
  // Sightings naming a reader other than card.ReaderName change nothing. The later CardIn for the
  // adopted reader is then the first one seen, so nothing is sent.
  keeper.Apply(Seen(State::NoCard, 2, {}, "Old Reader"));
  keeper.Apply(Seen(State::CardIn, 5, {}, "Old Reader"));
  keeper.Apply(Seen(State::CardIn, 1));
  EXPECT_TRUE(pcsc.calls.empty());
}

}  // namespace
}  // namespace telvar
