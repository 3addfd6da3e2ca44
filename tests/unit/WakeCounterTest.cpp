#include <gtest/gtest.h>

#include <thread>

#include "session/WakeCounter.h"

namespace telvar {
namespace {

using std::chrono::milliseconds;

TEST(WakeCounter, WaitingReturnsWhetherTheCounterMoved) {
  WakeCounter counter;
  const std::uint32_t seen = counter.Load();
  EXPECT_FALSE(counter.WaitWhile(seen, milliseconds(0)));
  EXPECT_FALSE(counter.WaitWhile(seen, milliseconds(20))) << "nothing moved it: the time runs out";
  counter.Bump();
  EXPECT_TRUE(counter.WaitWhile(seen, milliseconds(0)));
  EXPECT_TRUE(counter.WaitWhile(seen)) << "moved before the wait: no sleep at all";
}

// Two threads hand a turn back and forth, each sleeping until the other bumps: a wake-up lost
// between the sleeper's last look and its sleep would hang here.
TEST(WakeCounter, TwoThreadsHandATurnBackAndForth) {
  WakeCounter ping, pong;
  constexpr int kTurns = 20000;
  std::thread other([&] {
    for (int i = 0; i < kTurns; ++i) {
      ping.WaitWhile(static_cast<std::uint32_t>(i));
      pong.Bump();
    }
  });
  int timedOut = 0;
  for (int i = 0; i < kTurns; ++i) {
    ping.Bump();
    while (!pong.WaitWhile(static_cast<std::uint32_t>(i), milliseconds(1000))) ++timedOut;
  }
  other.join();
  EXPECT_EQ(ping.Load(), static_cast<std::uint32_t>(kTurns));
  EXPECT_EQ(pong.Load(), static_cast<std::uint32_t>(kTurns));
  EXPECT_EQ(timedOut, 0) << "a bump that woke nobody";
}

}  // namespace
}  // namespace telvar
