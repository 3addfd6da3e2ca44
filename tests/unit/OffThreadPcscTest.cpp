#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>

#include "card/PcscConstants.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GatedPcsc.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::GatedPcsc;

using pcsc::kCancelled;

// Waits as told: until the call ends, or gives up at once, or gives up just as the call has
// ended (the moment a Cancel click meets the answer).
class ScriptedWaiter : public CallWaiter {
 public:
  enum class Answer { WaitToTheEnd, GiveUpAtOnce, GiveUpAsItEnds };
  Answer answer = Answer::WaitToTheEnd;
  std::function<void()> whileWaiting;  // runs in the next wait, once
  int waits = 0;
  bool waitingSeen = false;

  bool Wait(PendingCall& call) override {
    ++waits;
    waitingSeen = OffThreadPcsc::Waiting();
    const std::function<void()> during = std::exchange(whileWaiting, nullptr);
    if (during) during();
    if (answer == Answer::GiveUpAtOnce) return false;
    while (!call.WaitFor(std::chrono::milliseconds(10))) {
    }
    return answer == Answer::WaitToTheEnd;
  }
};

FakeReply Handle(PcscHandle handle) {
  FakeReply reply;
  reply.handle = handle;
  return reply;
}

TEST(OffThreadPcsc, PassesCallsAndTheirResultsThrough) {
  auto fake = std::make_shared<FakePcsc>();
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(fake, waiter);
  fake->Queue("Transmit", testing::Answer("90 00"));
  FakeReply list;
  list.text = std::string("A\0B\0\0", 5);
  fake->Queue("ListReaders", list);
  FakeReply connected;
  connected.handle = 0x55;
  connected.value = 1;
  fake->Queue("Connect", connected);
  FakeReply status;
  status.value = 6;
  status.protocol = 2;
  status.bytes = {0x3B, 0x02};
  fake->Queue("Status", status);

  std::uint8_t receive[8] = {};
  std::uint32_t receiveLength = sizeof receive;
  const std::uint8_t command[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
  EXPECT_EQ(pcsc.Transmit(7, 1, command, sizeof command, receive, receiveLength), 0u);
  EXPECT_EQ(receiveLength, 2u);
  EXPECT_EQ(receive[0], 0x90);
  EXPECT_EQ(fake->Last("Transmit").bytes, std::vector<std::uint8_t>(command, command + 7));
  EXPECT_EQ(fake->Last("Transmit").length, 8u);

  std::string readers;
  std::uint32_t listLength = 0;
  EXPECT_EQ(pcsc.ListReaders(1, readers, listLength), 0u);
  EXPECT_EQ(readers, std::string("A\0B\0\0", 5));
  EXPECT_EQ(listLength, 5u);

  PcscHandle card = 0;
  std::uint32_t protocol = 0;
  EXPECT_EQ(pcsc.Connect(1, "A", 2, 3, card, protocol), 0u);
  EXPECT_EQ(card, 0x55u);
  EXPECT_EQ(protocol, 1u);

  std::uint32_t state = 0, active = 0;
  std::uint8_t atr[32] = {};
  std::uint32_t atrLength = sizeof atr;
  EXPECT_EQ(pcsc.Status(card, state, active, atr, atrLength), 0u);
  EXPECT_EQ(state, 6u);
  EXPECT_EQ(active, 2u);
  EXPECT_EQ(atrLength, 2u);
  EXPECT_EQ(atr[1], 0x02);
  EXPECT_THAT(fake->CallNames(), ElementsAre("Transmit", "ListReaders", "Connect", "Status"));
}

// Answers each command with its last byte, so that an answer that belongs to another call shows.
class EchoPcsc : public FakePcsc {
 public:
  PcscResult Transmit(PcscHandle, std::uint32_t, const std::uint8_t* send, std::uint32_t length,
                      std::uint8_t* receive, std::uint32_t& receiveLength) override {
    receive[0] = send[length - 1];
    receive[1] = 0x90;
    receive[2] = 0x00;
    receiveLength = 3;
    return 0;
  }
};

// None may be lost or answered twice, and none may see another call's data (a lost wake-up
// would hang here).
TEST(OffThreadPcsc, ThousandsOfCallsInARowEachGetTheirOwnAnswer) {
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(std::make_shared<EchoPcsc>(), waiter);
  int wrong = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint8_t command[] = {0xEE, 0xB0, 0x00, 0x00, static_cast<std::uint8_t>(i)};
    std::uint8_t receive[8] = {};
    std::uint32_t length = sizeof receive;
    if (pcsc.Transmit(1, 2, command, sizeof command, receive, length) != 0 || length != 3 ||
        receive[0] != command[4]) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Waits only through the call thread's wake-up: it never looks by itself.
class WokenWaiter : public CallWaiter {
 public:
  bool Wait(PendingCall& call) override {
    std::promise<void> ended;
    std::future<void> woken = ended.get_future();
    call.OnEnd([&ended] { ended.set_value(); });
    const bool inTime = woken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    call.OnEnd(nullptr);
    return inTime;
  }
};

TEST(OffThreadPcsc, TheCallThreadWakesItsWaiterWhenTheCallEnds) {
  auto gated = std::make_shared<GatedPcsc>();
  FakeReply status;
  status.value = 6;
  gated->Queue("Status", status);
  WokenWaiter waiter;
  OffThreadPcsc pcsc(gated, waiter);
  gated->Shut("Status");
  std::thread opener([gated] {
    gated->WaitEntered("Status");
    gated->OpenAll();
  });
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);
  opener.join();
  EXPECT_EQ(state, 6u);
  // And a call that has ended before the waiter asks wakes it at once.
  EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);
}

TEST(OffThreadPcsc, AWaitIsMarkedWhileItLasts) {
  auto gated = std::make_shared<GatedPcsc>();
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(gated, waiter);
  EXPECT_FALSE(OffThreadPcsc::Waiting());
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);
  EXPECT_EQ(waiter.waits, 1);
  EXPECT_TRUE(waiter.waitingSeen);
  EXPECT_FALSE(OffThreadPcsc::Waiting());
}

// A slot run by the wait's event loop that makes a call of its own would run it inside the
// call waited for: it is refused (and asserts in debug builds), and the call waited for keeps
// its own arguments and answer.
TEST(OffThreadPcscDeathTest, ACallMadeWhileAnotherOfItsThreadWaitsIsRefused) {
  auto fake = std::make_shared<FakePcsc>();
  FakeReply status;
  status.value = 6;
  fake->Queue("Status", status);
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(fake, waiter);
  PcscResult nested = 0;
  waiter.whileWaiting = [&] {
    PcscHandle card = 0;
    std::uint32_t protocol = 0;
    EXPECT_DEBUG_DEATH(nested = pcsc.Connect(1, "B", 2, 3, card, protocol),
                       "another call of this thread waits");
  };
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_EQ(pcsc.Status(9, state, protocol, nullptr, length), 0u);
  EXPECT_EQ(state, 6u);
  EXPECT_THAT(fake->CallNames(), ElementsAre("Status"));
  EXPECT_EQ(fake->Last("Status").handle, 9u);
#ifdef NDEBUG
  EXPECT_EQ(nested, OffThreadPcsc::kRefusedWhileWaiting);
#endif
}

TEST(OffThreadPcsc, AGivenUpCommandReturnsCancelledAndItsLateAnswerIsDiscarded) {
  auto gated = std::make_shared<GatedPcsc>();
  gated->SetDefault("Transmit", testing::Answer("90 00"));
  ScriptedWaiter waiter;
  waiter.answer = ScriptedWaiter::Answer::GiveUpAtOnce;
  OffThreadPcsc pcsc(gated, waiter);
  gated->Shut("Transmit");
  waiter.whileWaiting = [&] { ASSERT_TRUE(gated->WaitEntered("Transmit")); };
  std::uint8_t receive[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  std::uint32_t receiveLength = sizeof receive;
  const std::uint8_t command[] = {0xEE, 0xB0, 0x00, 0x01, 0x02};
  EXPECT_EQ(pcsc.Transmit(7, 1, command, sizeof command, receive, receiveLength), kCancelled);
  EXPECT_EQ(receiveLength, 0u) << "no answer came";

  // The next call does not queue behind the one given up.
  waiter.answer = ScriptedWaiter::Answer::WaitToTheEnd;
  waiter.whileWaiting = nullptr;
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);

  gated->OpenAll();
  ASSERT_TRUE(gated->WaitReturned("Transmit"));
  EXPECT_EQ(receive[0], 0xAA) << "the late answer never reaches the caller's buffer";
  EXPECT_EQ(receiveLength, 0u);
}

// The port a given-up call runs on may be let go by everyone else meanwhile (a test's fake, the
// program's port at its end): the call thread keeps it until the call has returned.
TEST(OffThreadPcsc, AGivenUpCallKeepsItsPortUntilItReturns) {
  auto gated = std::make_shared<GatedPcsc>();
  std::weak_ptr<GatedPcsc> port = gated;
  GatedPcsc* const gate = gated.get();
  {
    ScriptedWaiter waiter;
    waiter.answer = ScriptedWaiter::Answer::GiveUpAtOnce;
    OffThreadPcsc pcsc(std::move(gated), waiter);
    gate->Shut("BeginTransaction");
    waiter.whileWaiting = [gate] { ASSERT_TRUE(gate->WaitEntered("BeginTransaction")); };
    EXPECT_EQ(pcsc.BeginTransaction(5), kCancelled);
  }
  {
    const std::shared_ptr<GatedPcsc> alive = port.lock();
    ASSERT_NE(alive, nullptr) << "the call thread holds it";
    alive->OpenAll();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!port.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(port.expired()) << "let go once the call and its undo have returned";
}

struct UndoCase {
  const char* name;
  std::function<PcscResult(Pcsc&)> call;
  std::string gate;
  std::string undo;
  PcscHandle undone;
};

// Cases print as their names (gtest would print their bytes, padding included).
void PrintTo(const UndoCase& c, std::ostream* out) {
  *out << c.name;
}

const UndoCase kUndoCases[] = {
    {"Connect",
     [](Pcsc& pcsc) {
       PcscHandle card = 0;
       std::uint32_t protocol = 0;
       const PcscResult result = pcsc.Connect(1, "A", 2, 3, card, protocol);
       EXPECT_EQ(card, 0u) << "the caller's handle stays as it was";
       return result;
     },
     "Connect", "Disconnect", 0x99},
    {"EstablishContext",
     [](Pcsc& pcsc) {
       PcscHandle context = 0;
       const PcscResult result = pcsc.EstablishContext(0, context);
       EXPECT_EQ(context, 0u);
       return result;
     },
     "EstablishContext", "ReleaseContext", 0x77},
    {"BeginTransaction", [](Pcsc& pcsc) { return pcsc.BeginTransaction(5); }, "BeginTransaction",
     "EndTransaction", 5},
};

// What a call the user gave up on opened is closed again when it returns with success, whether
// it was still running when given up, or had just ended: then the answer is there, but the user
// has already been told the call was cancelled, and the handle would leak (a transaction would
// block other programs until the program ends).
class OffThreadUndo
    : public ::testing::TestWithParam<std::tuple<UndoCase, ScriptedWaiter::Answer>> {};

TEST_P(OffThreadUndo, WhatAGivenUpCallOpenedIsClosed) {
  const UndoCase& c = std::get<0>(GetParam());
  auto gated = std::make_shared<GatedPcsc>();
  gated->Queue("Connect", Handle(0x99));
  gated->Queue("EstablishContext", Handle(0x77));
  ScriptedWaiter waiter;
  waiter.answer = std::get<1>(GetParam());
  OffThreadPcsc pcsc(gated, waiter);
  if (waiter.answer == ScriptedWaiter::Answer::GiveUpAtOnce) {
    gated->Shut(c.gate);
    waiter.whileWaiting = [&] { ASSERT_TRUE(gated->WaitEntered(c.gate)); };
  }
  EXPECT_EQ(c.call(pcsc), kCancelled);
  gated->OpenAll();
  ASSERT_TRUE(gated->WaitReturned(c.undo)) << "never undone";
  EXPECT_THAT(gated->CallNames(), ElementsAre(c.gate, c.undo));
  EXPECT_EQ(gated->Last(c.undo).handle, c.undone);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OffThreadUndo,
    ::testing::Combine(::testing::ValuesIn(kUndoCases),
                       ::testing::Values(ScriptedWaiter::Answer::GiveUpAtOnce,
                                         ScriptedWaiter::Answer::GiveUpAsItEnds)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == ScriptedWaiter::Answer::GiveUpAtOnce ? "WhileItRuns"
                                                                              : "JustAsItEnded");
    });

// The transaction a given-up Transmit ran in ends after that Transmit has returned, on its
// thread: the caller's EndTransaction returns at once instead of waiting a second time (pcsc-lite
// holds the connection for the call still under way).
TEST(OffThreadPcsc, TheTransactionOfAGivenUpCallEndsAfterItInTheBackground) {
  auto gated = std::make_shared<GatedPcsc>();
  gated->SetDefault("Transmit", testing::Answer("90 00"));
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(gated, waiter);
  ASSERT_EQ(pcsc.BeginTransaction(0x300), 0u);
  gated->Shut("Transmit");
  waiter.answer = ScriptedWaiter::Answer::GiveUpAtOnce;
  waiter.whileWaiting = [&] { ASSERT_TRUE(gated->WaitEntered("Transmit")); };
  const std::uint8_t command[] = {0xEE, 0xB0, 0x00, 0x00, 0x02};
  std::uint8_t receive[8] = {};
  std::uint32_t length = sizeof receive;
  ASSERT_EQ(pcsc.Transmit(0x300, 1, command, sizeof command, receive, length), kCancelled);

  waiter.answer = ScriptedWaiter::Answer::WaitToTheEnd;
  EXPECT_EQ(pcsc.EndTransaction(0x300, 0), 0u);
  EXPECT_EQ(waiter.waits, 2) << "no wait for the clean-up";
  EXPECT_EQ(gated->Count("EndTransaction"), 0) << "not before the Transmit has returned";
  gated->OpenAll();
  ASSERT_TRUE(gated->WaitReturned("EndTransaction"));
  EXPECT_THAT(gated->CallNames(), ElementsAre("BeginTransaction", "Transmit", "EndTransaction"));
  EXPECT_EQ(gated->Last("EndTransaction").handle, 0x300u);
  // Another card's transaction is not held back.
  EXPECT_EQ(pcsc.EndTransaction(0x301, 0), 0u);
  EXPECT_EQ(waiter.waits, 3);
}

TEST(OffThreadPcsc, AGivenUpCallThatFailedHasNothingToClose) {
  auto gated = std::make_shared<GatedPcsc>();
  FakeReply refused;
  refused.result = pcsc::kSharingViolation;
  gated->Queue("BeginTransaction", refused);
  ScriptedWaiter waiter;
  waiter.answer = ScriptedWaiter::Answer::GiveUpAsItEnds;
  OffThreadPcsc pcsc(gated, waiter);
  EXPECT_EQ(pcsc.BeginTransaction(5), kCancelled);
  // The next call runs on a fresh thread; the given-up one has ended without an undo by then.
  waiter.answer = ScriptedWaiter::Answer::WaitToTheEnd;
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_EQ(pcsc.Status(5, state, protocol, nullptr, length), 0u);
  EXPECT_THAT(gated->CallNames(), ElementsAre("BeginTransaction", "Status"));
}

}  // namespace
}  // namespace telvar
