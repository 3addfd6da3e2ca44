/*
 * Watches the PC/SC service for readers arriving and leaving and reports each changed list. Run
 * loops Step on the watcher's thread until Stop is asked; each Step makes sure a context exists,
 * waits on the plug-and-play notification entry, then lists the readers and publishes them. mutex_
 * guards stopping_, running_ and the last published list, while context_ is atomic so that Stop
 * can cancel the wait from another thread.
 */
#include "readers/ReaderWatch.h"

#include <algorithm>
#include <chrono>

#include "card/Conversions.h"
#include "card/PcscConstants.h"

namespace telvar {

namespace {

constexpr std::uint32_t kStateChanged = 0x2;
constexpr PcscResult kCancelled = 0x80100002;
constexpr PcscResult kTimeout = 0x8010000A;
constexpr PcscResult kServiceStopped = 0x8010001E;
constexpr PcscResult kNoReadersAvailable = 0x8010002E;
const char* const kPnpNotification = "\\\\?PnP?\\Notification";

bool Listed(const std::vector<std::string>& readers, const std::string& name) {
  return std::find(readers.begin(), readers.end(), name) != readers.end();
}

bool Gone(PcscResult code) {
  return code == pcsc::kNoService || code == kServiceStopped || code == pcsc::kInvalidHandle;
}

}  // namespace

// Example: old {A, B}, text B and new {A} give A. Text X that was never listed is kept as typed.
// No readers and nothing typed give an empty string.
std::string ReaderBoxTextAfter(const std::vector<std::string>& oldReaders, const std::string& text,
                               const std::vector<std::string>& newReaders) {
  if (Listed(newReaders, text)) return text;
  const bool typed = !text.empty() && !Listed(oldReaders, text);
  if (typed) return text;
  return newReaders.empty() ? std::string() : newReaders.front();
}

ReaderListWatcher::ReaderListWatcher(Pcsc& pcsc, Report report, std::uint32_t waitMs,
                                     std::uint32_t retryMs)
    : pcsc_(pcsc), report_(std::move(report)), waitMs_(waitMs), retryMs_(retryMs) {}

ReaderListWatcher::~ReaderListWatcher() {
  DropContext();
}

void ReaderListWatcher::Run() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  while (Step()) {
  }
  // The context is released on this thread before running_ clears, so when Stop returns true no
  // wait remains.
  DropContext();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
}

bool ReaderListWatcher::Step() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
  }
  if (context_.load() == 0) {
    PcscHandle context = 0;
    if (pcsc_.EstablishContext(pcsc::kScopeUser, context) != 0) {
      Publish({});
      Pause(retryMs_);
      return true;
    }
    context_.store(context);
    pnpState_ = 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Stop may have been asked while context_ was still zero and there was nothing to cancel, so
    // no wait is begun then.
    if (stopping_) return false;
  }

  std::vector<ReaderStateQuery> queries(1);
  queries[0].reader = kPnpNotification;
  queries[0].currentState = pnpState_;
  PcscResult result = pcsc_.GetStatusChange(context_.load(), waitMs_, queries);
  // A cancelled wait skips the pause, so the next Step sees stopping_ at once.
  if (result == kCancelled) return true;
  // The state just seen, without its changed flag, becomes the state the next wait waits to differ
  // from.
  if (result == 0) pnpState_ = queries[0].eventState & ~kStateChanged;
  if (result == 0 || result == kTimeout) {
    // Listed again after each change, and after each quiet wait too: a reader that came just
    // before the wait began does not wake it on every platform.
    std::string list;
    std::uint32_t length = 0;
    result = pcsc_.ListReaders(context_.load(), list, length);
    if (result == 0 || result == kNoReadersAvailable) {
      // No readers counts as an empty list, not as a failure.
      Publish(result == 0 ? SplitReaderList(list) : std::vector<std::string>());
      return true;
    }
  }
  if (Gone(result)) {
    // The gone service's context is dropped, so the next Step establishes a fresh one.
    DropContext();
    Publish({});
  }
  Pause(retryMs_);
  return true;
}

bool ReaderListWatcher::Stop(std::chrono::milliseconds limit) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A cancel that arrives just before the wait begins is lost: cancel again until Run ends.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const PcscHandle context = context_.load();
    if (context != 0) static_cast<void>(pcsc_.Cancel(context));
    std::unique_lock<std::mutex> lock(mutex_);
    // For every 20 ms that Run has not ended, the cancel is repeated, until the limit passes.
    if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !running_; })) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void ReaderListWatcher::Publish(const std::vector<std::string>& readers) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  // Only the first list or a changed one reaches report_. report_ runs with mutex_ held, so it
  // must not call Stop.
  if (published_ && readers == last_) return;
  published_ = true;
  last_ = readers;
  report_(readers);
}

void ReaderListWatcher::Pause(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ReaderListWatcher::DropContext() {
  // exchange makes the release happen once, though both the end of Run and the destructor call
  // this.
  const PcscHandle context = context_.exchange(0);
  if (context != 0) static_cast<void>(pcsc_.ReleaseContext(context));
}

}  // namespace telvar
