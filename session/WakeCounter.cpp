#include "session/WakeCounter.h"

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace telvar {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the counter's own 32 bits");

// The sleeper counts itself in before it looks at the counter a last time, and the bumper moves
// the counter before it looks for sleepers (both in one total order): so either the sleeper
// sees the new value, or the bumper sees the sleeper and wakes it.
void WakeCounter::Bump() {
  value_.fetch_add(1);
  if (sleepers_.load() == 0) return;
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAKE_PRIVATE, INT32_MAX,
          nullptr, nullptr, 0);
#else
  // Taken and let go: a sleeper is now either before its last look or asleep.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  moved_.notify_all();
#endif
}

bool WakeCounter::WaitWhile(std::uint32_t seen) {
  return Sleep(seen, nullptr);
}

bool WakeCounter::WaitWhile(std::uint32_t seen, std::chrono::milliseconds timeout) {
  return Sleep(seen, &timeout);
}

bool WakeCounter::Sleep(std::uint32_t seen, const std::chrono::milliseconds* timeout) {
  if (value_.load() != seen) return true;
  if (timeout != nullptr && timeout->count() <= 0) return false;
  sleepers_.fetch_add(1);
#ifdef __linux__
  // The kernel sleeps only while the counter still reads `seen`; a wake-up or a signal may end
  // the sleep early, and the caller looks again anyway.
  const auto until = std::chrono::steady_clock::now() +
                     (timeout != nullptr ? *timeout : std::chrono::milliseconds(0));
  while (value_.load() == seen) {
    struct timespec left {};
    if (timeout != nullptr) {
      const auto remaining = until - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::nanoseconds(0)) break;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
      left.tv_sec = static_cast<time_t>(ns / 1000000000);
      left.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, seen,
            timeout != nullptr ? &left : nullptr, nullptr, 0);
  }
#else
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto moved = [this, seen] { return value_.load() != seen; };
    if (timeout != nullptr) {
      moved_.wait_for(lock, *timeout, moved);
    } else {
      moved_.wait(lock, moved);
    }
  }
#endif
  sleepers_.fetch_sub(1);
  return value_.load() != seen;
}

}  // namespace telvar
