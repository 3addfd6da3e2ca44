#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "card/PcscConstants.h"
#include "tests/support/FakePcsc.h"

namespace telvar::testing {

// The watchers' port, safe across threads: each wait answers the next event pushed for it (the
// card's, or the reader list's), or blocks until its context is cancelled, as the service's do.
// Contexts are fresh handles, counted. A call can be frozen, as with a service that does not
// answer: it waits until thawed (a frozen Cancel is counted as it enters).
class ScriptedWaits : public FakePcsc {
 public:
  // The next card event: a result, the reader's event state, the card's ATR.
  void Push(PcscResult result, std::uint32_t state = 0, std::vector<std::uint8_t> atr = {}) {
    FakeReply reply;
    reply.result = result;
    reply.value = state;
    reply.bytes = std::move(atr);
    Change([&] { events_.push_back(std::move(reply)); });
  }
  // The reader list changes to these names (each ended by NUL, then NUL).
  void ListChanges(const std::string& list) {
    Change([&] {
      list_ = list;
      FakeReply reply;
      reply.value = pcsc::kEventChanged | (++listChanges_ << 16);
      listEvents_.push_back(reply);
    });
  }
  void Freeze(const std::string& call) {
    Change([&] { frozen_.insert(call); });
  }
  void Thaw() {
    Change([&] { frozen_.clear(); });
  }

  int Established() {
    return Read([&] { return established_; });
  }
  int Released() {
    return Read([&] { return released_; });
  }
  int Cancels() {
    return Read([&] { return totalCancels_; });
  }
  int CancelsReturned() {
    return Read([&] { return cancelsReturned_; });
  }
  std::string Watched() {
    return Read([&] { return watched_; });
  }
  // Waits up to five seconds until a wait on `reader` is under way.
  bool AwaitWaitOn(const std::string& reader) {
    return Await([&] { return waiting_ && watched_ == reader; });
  }
  // Waits up to five seconds until a frozen `call` has entered.
  bool AwaitEntered(const std::string& call) {
    return Await([&] { return enteredFrozen_.count(call) > 0; });
  }

  PcscResult EstablishContext(std::uint32_t, PcscHandle& context) override {
    std::unique_lock<std::mutex> lock(mutex_);
    HoldIfFrozen(lock, "EstablishContext");
    context = static_cast<PcscHandle>(0x7000 + ++established_);
    return 0;
  }
  PcscResult ReleaseContext(PcscHandle) override {
    Change([&] { ++released_; });
    return 0;
  }
  PcscResult GetStatusChange(PcscHandle context, std::uint32_t,
                             std::vector<ReaderStateQuery>& readers) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool readerList = readers.front().reader == "\\\\?PnP?\\Notification";
    if (!readerList) watched_ = readers.front().reader;
    std::deque<FakeReply>& events = readerList ? listEvents_ : events_;
    waiting_ = true;
    changed_.notify_all();
    // A cancel ends the waits on its own context only: the card's watcher must not take the
    // cancel meant for the list's.
    changed_.wait(lock, [&] { return cancelled_.count(context) > 0 || !events.empty(); });
    waiting_ = false;
    if (cancelled_.erase(context) > 0) return pcsc::kCancelled;
    const FakeReply reply = events.front();
    events.pop_front();
    for (ReaderStateQuery& query : readers) {
      query.eventState = reply.value;
      query.atr = reply.bytes;
    }
    return reply.result;
  }
  PcscResult ListReaders(PcscHandle, std::string& readerList, std::uint32_t& length) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    readerList = list_;
    length = static_cast<std::uint32_t>(list_.size());
    return list_.size() > 1 ? 0 : pcsc::kNoReadersAvailable;
  }
  PcscResult Cancel(PcscHandle context) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++totalCancels_;
    HoldIfFrozen(lock, "Cancel");
    cancelled_.insert(context);
    ++cancelsReturned_;
    changed_.notify_all();
    return 0;
  }

 private:
  template <typename Act>
  void Change(Act act) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      act();
    }
    changed_.notify_all();
  }
  template <typename Get>
  auto Read(Get get) -> decltype(get()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return get();
  }
  template <typename Done>
  bool Await(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), done);
  }
  void HoldIfFrozen(std::unique_lock<std::mutex>& lock, const std::string& call) {
    if (frozen_.count(call) == 0) return;
    enteredFrozen_.insert(call);
    changed_.notify_all();
    changed_.wait(lock, [&] { return frozen_.count(call) == 0; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FakeReply> events_;
  std::deque<FakeReply> listEvents_;
  std::string list_ = std::string("Reader A\0Reader B\0\0", 19);
  std::uint32_t listChanges_ = 0;
  std::set<std::string> frozen_;
  std::set<std::string> enteredFrozen_;
  bool waiting_ = false;
  std::set<PcscHandle> cancelled_;  // contexts whose next (or current) wait is cancelled
  int totalCancels_ = 0;
  int cancelsReturned_ = 0;
  int established_ = 0;
  int released_ = 0;
  std::string watched_;
};

}  // namespace telvar::testing
