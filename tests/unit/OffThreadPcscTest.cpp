#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "card/PcscConstants.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;

using pcsc::kCancelled;

// Waits as told: until the call ends, or gives up at once.
class ScriptedWaiter : public CallWaiter {
 public:
  bool giveUp = false;
  int waits = 0;
  int abandoned = 0;
  bool waitingSeen = false;

  bool Wait(const WaitFor& waitFor) override {
    ++waits;
    waitingSeen = OffThreadPcsc::Waiting();
    if (giveUp) return false;
    while (!waitFor(std::chrono::milliseconds(10))) {
    }
    return true;
  }
  void CommandAbandoned() override { ++abandoned; }
};

// A port whose calls block while their gate is shut, as a card held by another program does.
// Safe across threads.
class GatedPcsc : public Pcsc {
 public:
  void Shut(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    shut_.push_back(call);
  }
  void OpenAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    shut_.clear();
    changed_.notify_all();
  }
  // Waits until `count` calls have returned.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return returned_ >= count; });
  }
  bool WaitForEntries(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> Calls() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  PcscResult EstablishContext(std::uint32_t, PcscHandle& context) override {
    Enter("EstablishContext");
    context = 0x77;
    return Leave("EstablishContext");
  }
  PcscResult ReleaseContext(PcscHandle context) override {
    Enter("ReleaseContext " + std::to_string(context));
    return Leave("");
  }
  PcscResult ListReaders(PcscHandle, std::string&, std::uint32_t&) override { return 0; }
  PcscResult Connect(PcscHandle, const std::string&, std::uint32_t, std::uint32_t, PcscHandle& card,
                     std::uint32_t& protocol) override {
    Enter("Connect");
    card = 0x99;
    protocol = 2;
    return Leave("Connect");
  }
  PcscResult Disconnect(PcscHandle card, std::uint32_t) override {
    Enter("Disconnect " + std::to_string(card));
    return Leave("");
  }
  PcscResult Status(PcscHandle, std::uint32_t& state, std::uint32_t&, std::uint8_t*,
                    std::uint32_t& length) override {
    Enter("Status");
    state = 6;
    length = 0;
    return Leave("Status");
  }
  PcscResult Transmit(PcscHandle, std::uint32_t, const std::uint8_t*, std::uint32_t,
                      std::uint8_t* receive, std::uint32_t& length) override {
    Enter("Transmit");
    receive[0] = 0x90;
    receive[1] = 0x00;
    length = 2;
    return Leave("Transmit");
  }
  PcscResult Control(PcscHandle, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                     std::uint32_t, std::uint32_t&) override {
    return 0;
  }
  PcscResult GetAttrib(PcscHandle, std::uint32_t, std::uint8_t*, std::uint32_t&) override {
    return 0;
  }
  PcscResult GetStatusChange(PcscHandle, std::uint32_t, std::vector<ReaderStateQuery>&) override {
    return 0;
  }
  PcscResult Cancel(PcscHandle) override { return 0; }
  PcscResult Reconnect(PcscHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t&) override {
    return 0;
  }
  PcscResult BeginTransaction(PcscHandle card) override {
    Enter("BeginTransaction " + std::to_string(card));
    return Leave("BeginTransaction");
  }
  PcscResult EndTransaction(PcscHandle card, std::uint32_t) override {
    Enter("EndTransaction " + std::to_string(card));
    return Leave("");
  }

 private:
  void Enter(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  PcscResult Leave(const std::string& gate) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return std::find(shut_.begin(), shut_.end(), gate) == shut_.end(); });
    ++returned_;
    changed_.notify_all();
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> shut_;
  std::vector<std::string> calls_;
  std::size_t returned_ = 0;
};

// Both hand-overs: the spinning one the program uses, and the one that sleeps at once (which
// every call that outlasts the spin comes to).
class OffThreadHandOff : public ::testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(OffThreadHandOff, PassesCallsAndTheirResultsThrough) {
  FakePcsc fake;
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(fake, waiter, GetParam());
  fake.Queue("Transmit", testing::Answer("90 00"));
  FakeReply list;
  list.text = std::string("A\0B\0\0", 5);
  fake.Queue("ListReaders", list);
  FakeReply connected;
  connected.handle = 0x55;
  connected.value = 1;
  fake.Queue("Connect", connected);
  FakeReply status;
  status.value = 6;
  status.protocol = 2;
  status.bytes = {0x3B, 0x02};
  fake.Queue("Status", status);

  std::uint8_t receive[8] = {};
  std::uint32_t receiveLength = sizeof receive;
  const std::uint8_t command[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
  EXPECT_EQ(pcsc.Transmit(7, 1, command, sizeof command, receive, receiveLength), 0u);
  EXPECT_EQ(receiveLength, 2u);
  EXPECT_EQ(receive[0], 0x90);
  EXPECT_EQ(fake.Last("Transmit").bytes, std::vector<std::uint8_t>(command, command + 7));
  EXPECT_EQ(fake.Last("Transmit").length, 8u);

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
  EXPECT_THAT(fake.CallNames(), ElementsAre("Transmit", "ListReaders", "Connect", "Status"));
  EXPECT_EQ(waiter.abandoned, 0);
}

// Answers each command with its last byte, so that an answer that belongs to another call shows.
class EchoPcsc : public GatedPcsc {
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

// Every call is handed over and back without a lock: none may be lost or answered twice, and
// none may see another call's data (a lost wake-up would hang here).
TEST_P(OffThreadHandOff, ThousandsOfCallsInARowEachGetTheirOwnAnswer) {
  EchoPcsc echo;
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(echo, waiter, GetParam());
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
  EXPECT_EQ(waiter.abandoned, 0);
}

INSTANTIATE_TEST_SUITE_P(Spins, OffThreadHandOff,
                         ::testing::Values(OffThreadPcsc::kHandOffSpin,
                                           std::chrono::microseconds(0)),
                         [](const auto& info) {
                           return info.param.count() == 0 ? std::string("Sleeping")
                                                          : std::string("Spinning");
                         });

TEST(OffThreadPcsc, AWaitIsMarkedWhileItLasts) {
  GatedPcsc gated;
  ScriptedWaiter waiter;
  OffThreadPcsc pcsc(gated, waiter);
  gated.Shut("Status");
  std::thread opener([&] {
    gated.WaitForEntries(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gated.OpenAll();
  });
  std::uint32_t state = 0, protocol = 0, length = 0;
  EXPECT_FALSE(OffThreadPcsc::Waiting());
  EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);
  opener.join();
  EXPECT_EQ(state, 6u);
  EXPECT_EQ(waiter.waits, 1);
  EXPECT_TRUE(waiter.waitingSeen);
  EXPECT_FALSE(OffThreadPcsc::Waiting());
}

TEST(OffThreadPcsc, AGivenUpCommandReturnsCancelledAndItsLateAnswerIsDiscarded) {
  GatedPcsc gated;
  ScriptedWaiter waiter;
  waiter.giveUp = true;
  {
    OffThreadPcsc pcsc(gated, waiter);
    gated.Shut("Transmit");
    std::uint8_t receive[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    std::uint32_t receiveLength = sizeof receive;
    const std::uint8_t command[] = {0xEE, 0xB0, 0x00, 0x01, 0x02};
    EXPECT_EQ(pcsc.Transmit(7, 1, command, sizeof command, receive, receiveLength), kCancelled);
    EXPECT_EQ(waiter.abandoned, 1) << "the user is told the outcome is unknown";

    // The next call does not queue behind the one given up.
    waiter.giveUp = false;
    std::uint32_t state = 0, protocol = 0, length = 0;
    EXPECT_EQ(pcsc.Status(1, state, protocol, nullptr, length), 0u);
    EXPECT_EQ(state, 6u);

    gated.OpenAll();
    ASSERT_TRUE(gated.WaitForCalls(2));
    EXPECT_EQ(receive[0], 0xAA) << "the late answer never reaches the caller's buffer";
    EXPECT_EQ(receiveLength, 4u);
  }
}

struct UndoCase {
  const char* name;
  std::function<PcscResult(Pcsc&)> call;
  std::string gate;
  std::string undo;
};

// Cases print as their names (gtest would print their bytes, padding included).
void PrintTo(const UndoCase& c, std::ostream* out) {
  *out << c.name;
}

class OffThreadUndo : public ::testing::TestWithParam<UndoCase> {};

TEST_P(OffThreadUndo, WhatAGivenUpCallOpenedIsClosedWhenItReturns) {
  const UndoCase& c = GetParam();
  GatedPcsc gated;
  ScriptedWaiter waiter;
  waiter.giveUp = true;
  OffThreadPcsc pcsc(gated, waiter);
  gated.Shut(c.gate);
  EXPECT_EQ(c.call(pcsc), kCancelled);
  EXPECT_EQ(waiter.abandoned, 0) << "nothing reached the card";
  gated.OpenAll();
  ASSERT_TRUE(gated.WaitForCalls(2));
  EXPECT_THAT(gated.Calls(), ElementsAre(::testing::StartsWith(c.gate), c.undo));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OffThreadUndo,
    ::testing::Values(UndoCase{"Connect",
                               [](Pcsc& pcsc) {
                                 PcscHandle card = 0;
                                 std::uint32_t protocol = 0;
                                 const PcscResult result =
                                     pcsc.Connect(1, "A", 2, 3, card, protocol);
                                 EXPECT_EQ(card, 0u) << "the caller's handle stays as it was";
                                 return result;
                               },
                               "Connect", "Disconnect 153"},
                      UndoCase{"EstablishContext",
                               [](Pcsc& pcsc) {
                                 PcscHandle context = 0;
                                 const PcscResult result = pcsc.EstablishContext(0, context);
                                 EXPECT_EQ(context, 0u);
                                 return result;
                               },
                               "EstablishContext", "ReleaseContext 119"},
                      UndoCase{"BeginTransaction",
                               [](Pcsc& pcsc) { return pcsc.BeginTransaction(5); },
                               "BeginTransaction", "EndTransaction 5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvar
