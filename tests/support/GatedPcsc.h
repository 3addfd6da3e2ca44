/*
 * Lets a test hold a program thread inside any Pcsc call and release it at a chosen moment. Every
 * override passes through Through, which counts the call as entered, then waits on the condition
 * variable while the call's name is in the shut set. Once the gate is open, it runs the scripted
 * fake's answer under the same mutex. A test typically shuts a name, waits for the call to enter,
 * checks what the program does meanwhile, then opens the gate and waits for the call to return.
 * Every state change notifies the one condition variable, which both gated calls and test waits
 * share, so each rechecks its own condition.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FakePcsc.h"

namespace telvar::testing {

// The scripted fake, safe across threads, with a gate per call: a call whose gate is shut has
// entered but waits there until it opens, as a call does on a card another program holds or on
// a service that does not answer. It is recorded and answered as it leaves.
class GatedPcsc : public FakePcsc {
 public:
  // Only calls that reach the gate, or are still waiting at it, are stopped; a call already past
  // it finishes. No notify is needed, since nothing waits for a gate to close.
  void Shut(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    shut_.insert(call);
  }
  void Open(const std::string& call) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      shut_.erase(call);
    }
    // The notify comes after unlocking. It wakes blocked calls to recheck their gate and wakes any
    // test waits.
    changed_.notify_all();
  }
  void OpenAll() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      shut_.clear();
    }
    changed_.notify_all();
  }
  // Wait (up to five seconds) until `count` calls of `call` have entered, or returned.
  bool WaitEntered(const std::string& call, int count = 1) {
    // Counts calls that reached the gate, including those still blocked there, so it confirms that
    // a thread is stuck inside a call.
    return WaitFor([&] { return entered_[call] >= count; });
  }
  bool WaitReturned(const std::string& call, int count = 1) {
    // A call is recorded only when its answer runs, that is after its gate opened, so this counts
    // completed calls.
    return WaitFor([&] { return Recorded(call) >= count; });
  }

  // The records, read under the lock.
  std::vector<std::string> CallNames() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return FakePcsc::CallNames();
  }
  int Count(const std::string& call) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return Recorded(call);
  }
  // Returns a copy rather than the base's reference, so the result survives calls recorded
  // afterwards by other threads.
  FakeCall Last(const std::string& call) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return FakePcsc::Last(call);
  }
  void Queue(const std::string& call, FakeReply reply) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FakePcsc::Queue(call, std::move(reply));
  }
  void SetDefault(const std::string& call, FakeReply reply) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FakePcsc::SetDefault(call, std::move(reply));
  }

  PcscResult EstablishContext(std::uint32_t scope, PcscHandle& context) override {
    return Through("EstablishContext", [&] { return FakePcsc::EstablishContext(scope, context); });
  }
  PcscResult ReleaseContext(PcscHandle context) override {
    return Through("ReleaseContext", [&] { return FakePcsc::ReleaseContext(context); });
  }
  PcscResult ListReaders(PcscHandle context, std::string& readerList,
                         std::uint32_t& listLength) override {
    return Through("ListReaders",
                   [&] { return FakePcsc::ListReaders(context, readerList, listLength); });
  }
  PcscResult Connect(PcscHandle context, const std::string& readerName, std::uint32_t shareMode,
                     std::uint32_t preferredProtocols, PcscHandle& card,
                     std::uint32_t& activeProtocol) override {
    return Through("Connect", [&] {
      return FakePcsc::Connect(context, readerName, shareMode, preferredProtocols, card,
                               activeProtocol);
    });
  }
  PcscResult Disconnect(PcscHandle card, std::uint32_t disposition) override {
    return Through("Disconnect", [&] { return FakePcsc::Disconnect(card, disposition); });
  }
  PcscResult Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                    std::uint8_t* atr, std::uint32_t& atrLength) override {
    return Through("Status",
                   [&] { return FakePcsc::Status(card, readerState, protocol, atr, atrLength); });
  }
  PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive,
                      std::uint32_t& receiveLength) override {
    return Through("Transmit", [&] {
      return FakePcsc::Transmit(card, protocol, send, sendLength, receive, receiveLength);
    });
  }
  PcscResult Control(PcscHandle card, std::uint32_t controlCode, const std::uint8_t* input,
                     std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputSize,
                     std::uint32_t& bytesReturned) override {
    return Through("Control", [&] {
      return FakePcsc::Control(card, controlCode, input, inputLength, output, outputSize,
                               bytesReturned);
    });
  }
  PcscResult GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                       std::uint32_t& length) override {
    return Through("GetAttrib",
                   [&] { return FakePcsc::GetAttrib(card, attributeId, buffer, length); });
  }
  PcscResult GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                             std::vector<ReaderStateQuery>& readers) override {
    return Through("GetStatusChange",
                   [&] { return FakePcsc::GetStatusChange(context, timeoutMs, readers); });
  }
  PcscResult Cancel(PcscHandle context) override {
    return Through("Cancel", [&] { return FakePcsc::Cancel(context); });
  }
  PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode, std::uint32_t preferredProtocols,
                       std::uint32_t initialization, std::uint32_t& activeProtocol) override {
    return Through("Reconnect", [&] {
      return FakePcsc::Reconnect(card, shareMode, preferredProtocols, initialization,
                                 activeProtocol);
    });
  }
  PcscResult BeginTransaction(PcscHandle card) override {
    return Through("BeginTransaction", [&] { return FakePcsc::BeginTransaction(card); });
  }
  PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) override {
    return Through("EndTransaction", [&] { return FakePcsc::EndTransaction(card, disposition); });
  }

 private:
  // Takes no lock; every caller must already hold mutex_.
  int Recorded(const std::string& call) const { return FakePcsc::Count(call); }

  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock on each wakeup; the result is false if it still
    // fails after five seconds.
    return changed_.wait_for(lock, std::chrono::seconds(5), done);
  }

  template <typename Answer>
  PcscResult Through(const std::string& call, Answer answer) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is raised before waiting, so WaitEntered can see a call that is blocked.
    ++entered_[call];
    changed_.notify_all();
    // The lock is released while waiting, so the test thread can open gates and read records, and
    // other gated calls can enter.
    changed_.wait(lock, [&] { return shut_.count(call) == 0; });
    // The answer runs with the mutex held, so the fake's queues and records are never touched by
    // two threads at once. The mutex is not recursive, so an answer must not call back into a
    // gated method.
    const PcscResult result = answer();
    // Wakes WaitReturned, whose condition depends on the record just added.
    changed_.notify_all();
    return result;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> shut_;
  // Entries are per call name and only grow; they are never reset.
  std::map<std::string, int> entered_;
};

}  // namespace telvar::testing
