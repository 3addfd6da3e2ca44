#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#ifndef __linux__
#include <condition_variable>
#include <mutex>
#endif

namespace telvar {

// A counter one thread bumps and another sleeps on until it has moved. Bumping it while nobody
// sleeps costs one atomic increment and no system call, so that a call handed to another thread
// and back costs little more than the call. On Linux the sleeper waits on the counter itself (a
// futex); elsewhere on a condition variable.
class WakeCounter {
 public:
  std::uint32_t Load() const { return value_.load(); }
  // Moves the counter on and wakes whoever sleeps on it.
  void Bump();
  // Sleeps while the counter still reads `seen`; returns whether it has moved. Without a
  // timeout it sleeps until it has.
  bool WaitWhile(std::uint32_t seen);
  bool WaitWhile(std::uint32_t seen, std::chrono::milliseconds timeout);

 private:
  bool Sleep(std::uint32_t seen, const std::chrono::milliseconds* timeout);

  std::atomic<std::uint32_t> value_{0};
  std::atomic<std::uint32_t> sleepers_{0};
#ifndef __linux__
  std::mutex mutex_;
  std::condition_variable moved_;
#endif
};

}  // namespace telvar
