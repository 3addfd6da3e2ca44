/*
 * Run loops over the subclass's Step on the watcher's thread. Stop, from any thread, sets
 * stopping_, wakes any Pause and cancels the current wait until Run marks itself done. The context
 * is atomic so that Stop can read it while the watcher's thread establishes or drops it.
 */
#include "session/StatusWatch.h"

#include <algorithm>

#include "card/PcscConstants.h"

namespace telvar {

const char* const kPnpNotification = "\\\\?PnP?\\Notification";

bool ServiceGone(PcscResult code) {
  // An invalid handle counts too: the context no longer stands with the service, so Step drops it
  // and establishes a new one.
  return code == pcsc::kNoService || code == pcsc::kServiceStopped || code == pcsc::kInvalidHandle;
}

StatusWatch::StatusWatch(Pcsc& pcsc, std::uint32_t waitMs, std::uint32_t retryMs)
    : pcsc_(pcsc), waitMs_(waitMs), retryMs_(retryMs) {}

StatusWatch::~StatusWatch() {
  DropContext();
}

void StatusWatch::Run() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  while (Step()) {
  }
  // The context is released before running_ turns false, so a Stop that sees Run ended knows the
  // context is gone.
  DropContext();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
}

bool StatusWatch::Stop(std::chrono::milliseconds limit) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A cancel that arrives just before the wait begins is lost: cancel again until Run ends.
  // (The watchers' port keeps at most one cancel per context under way.)
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    CancelWait();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    const auto pause =
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), left);
    // running_ is false before Run starts, so this returns true at once for a watch that never
    // ran. With a limit of zero, the pause is zero: one cancel and one look, then false.
    if (wake_.wait_for(lock, pause, [this] { return !running_; })) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void StatusWatch::EndThread(std::thread& thread, std::chrono::milliseconds limit) {
  if (!thread.joinable()) return;
  if (Stop(limit)) {
    thread.join();
  } else {
    // The detached thread keeps using the watcher, so it must hold on to whatever the watcher
    // references.
    thread.detach();
  }
}

bool StatusWatch::Stopping() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

PcscResult StatusWatch::Establish() {
  PcscHandle context = 0;
  const PcscResult result = pcsc_.EstablishContext(pcsc::kScopeUser, context);
  if (result == 0) context_.store(context);
  return result;
}

void StatusWatch::CancelWait() {
  const PcscHandle context = context_.load();
  if (context != 0) static_cast<void>(pcsc_.Cancel(context));
}

void StatusWatch::DropContext() {
  // Exchanging the handle for zero releases each context once, however often DropContext runs.
  const PcscHandle context = context_.exchange(0);
  if (context != 0) static_cast<void>(pcsc_.ReleaseContext(context));
}

}  // namespace telvar
