#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "card/Pcsc.h"

namespace telvar {

// The reader notification pseudo reader: its state changes when readers come or go.
extern const char* const kPnpNotification;

// Whether a result code says the PC/SC service, or this context's standing with it, is gone.
bool ServiceGone(PcscResult code);

// What a watcher that waits in GetStatusChange from a thread of its own, on a context of its
// own, needs: the run loop, the stop that cancels the wait until the loop has ended, the pause
// before trying again, and the lock under which reports go out. Stop may be called from any
// thread; Run is the thread's body.
class StatusWatch {
 public:
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  // Runs Step until it returns false, then lets the context go.
  void Run();
  // One round; false once stopping.
  virtual bool Step() = 0;
  // How long closing a window waits for its watcher to end: a cancelled wait ends within
  // milliseconds; a service that does not answer may hold it for ever.
  static constexpr std::chrono::milliseconds kEndGrace{250};

  // Ends Run: cancels the wait in progress, again until Run has returned or `limit` has passed
  // (a call that no cancel ends, such as any call to a service that does not answer, may outlast
  // it; with a limit of zero it cancels once and returns). Nothing is reported from then on.
  // Returns whether Run has ended (or never ran).
  bool Stop(std::chrono::milliseconds limit = kEndGrace);
  // Stops the watch and ends `thread`, which runs it: joined once Run has returned within
  // `limit`, or else let go to end on its own (what it uses, it owns with its owner).
  void EndThread(std::thread& thread, std::chrono::milliseconds limit = kEndGrace);

 protected:
  // `waitMs` bounds each wait, `retryMs` the pause before trying a gone service again.
  StatusWatch(Pcsc& pcsc, std::uint32_t waitMs, std::uint32_t retryMs);
  virtual ~StatusWatch();

  // Whether Stop has begun.
  bool Stopping();
  // Establishes the watcher's context; on success it is the one Context returns.
  PcscResult Establish();
  PcscHandle Context() const { return context_.load(); }
  // Cancels the wait in progress, if any.
  void CancelWait();
  void DropContext();
  // Waits `ms`, or less once stopping or `woken` (asked under the lock) holds.
  template <typename Woken>
  void Pause(std::uint32_t ms, Woken woken) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_ || woken(); });
  }
  void Pause(std::uint32_t ms) {
    Pause(ms, [] { return false; });
  }
  // Calls `report` under the lock unless stopping, so that nothing is reported once Stop has
  // begun.
  template <typename Report>
  void Publish(Report report) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) report();
  }

  Pcsc& pcsc_;
  const std::uint32_t waitMs_;
  const std::uint32_t retryMs_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mutex_

 private:
  bool running_ = false;  // under mutex_
  std::atomic<PcscHandle> context_{0};
};

}  // namespace telvar
