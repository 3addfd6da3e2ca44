#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/Pcsc.h"

namespace telvar {

// A PC/SC call in hand on the call thread, as the one who waits for it sees it.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  // Waits up to `timeout` for the call to end; true once it has.
  virtual bool WaitFor(std::chrono::milliseconds timeout) = 0;
  // `ended` runs once when the call ends, on the call thread, or here at once when it has ended
  // already. It may only post or wake (the call thread holds its lock meanwhile). Another one,
  // or none, replaces it: once that has returned, the one before never runs.
  virtual void OnEnd(std::function<void()> ended) = 0;
  // Whether the call is on a card (connect, transmit, a transaction...), rather than on the
  // service alone (a context, the reader list).
  virtual bool OnACard() const = 0;
};

// How the calling thread waits for a PC/SC call that runs on the call thread.
class CallWaiter {
 public:
  virtual ~CallWaiter() = default;
  // Returns true once the call has ended, false when the user gave up waiting for it. The
  // windows stay alive meanwhile.
  virtual bool Wait(PendingCall& call) = 0;
};

// Runs every call that can block on a thread of its own while the caller waits through the
// waiter, so that the windows never freeze. A call the user gives up on returns
// SCARD_E_CANCELLED at once, even one that ended just then; what it opened (a context, a card
// handle, a transaction) is closed again on its thread once it has returned with success, and
// its late answer is discarded (a given-up Transmit answers no bytes). Later calls run on a fresh
// call thread meanwhile; an EndTransaction on a card whose given-up call has not returned yet
// runs after it, on its thread (the connection is that call's until then), and returns at once.
// GetStatusChange and Cancel run directly on the caller's thread.
//
// A call made while another call of the same thread is waiting (a slot run by the wait's event
// loop) is refused with kRefusedWhileWaiting: it would run inside the call it waits for.
class OffThreadPcsc : public Pcsc {
 public:
  // What a call made while another one of its thread waits returns: SCARD_E_SERVER_TOO_BUSY.
  static constexpr PcscResult kRefusedWhileWaiting = 0x80100031;

  // `inner` is shared with the call threads: one whose call was given up keeps it until that
  // call has returned, however long it outlives this port.
  OffThreadPcsc(std::shared_ptr<Pcsc> inner, CallWaiter& waiter);
  ~OffThreadPcsc() override;
  OffThreadPcsc(const OffThreadPcsc&) = delete;
  OffThreadPcsc& operator=(const OffThreadPcsc&) = delete;

  // What a call that was given up answered when it returned at last.
  struct LateAnswer {
    const char* call = "";  // "SCardTransmit", ...
    PcscResult result = 0;
    std::vector<std::uint8_t> received;
    std::chrono::microseconds took{0};  // from its start to its return
  };
  // `listener` hears every late answer, on the given-up call's thread (it may outlive this
  // port). Set before the first call.
  void OnLateAnswer(std::function<void(const LateAnswer&)> listener) {
    onLate_ = std::move(listener);
  }

  // Whether a call is waiting on this thread's behalf now (events that would make PC/SC calls
  // of their own wait until it has ended).
  static bool Waiting();

  PcscResult EstablishContext(std::uint32_t scope, PcscHandle& context) override;
  PcscResult ReleaseContext(PcscHandle context) override;
  PcscResult ListReaders(PcscHandle context, std::string& readerList,
                         std::uint32_t& listLength) override;
  PcscResult Connect(PcscHandle context, const std::string& readerName, std::uint32_t shareMode,
                     std::uint32_t preferredProtocols, PcscHandle& card,
                     std::uint32_t& activeProtocol) override;
  PcscResult Disconnect(PcscHandle card, std::uint32_t disposition) override;
  PcscResult Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                    std::uint8_t* atr, std::uint32_t& atrLength) override;
  PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive,
                      std::uint32_t& receiveLength) override;
  PcscResult Control(PcscHandle card, std::uint32_t controlCode, const std::uint8_t* input,
                     std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputSize,
                     std::uint32_t& bytesReturned) override;
  PcscResult GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                       std::uint32_t& length) override;
  PcscResult GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                             std::vector<ReaderStateQuery>& readers) override;
  PcscResult Cancel(PcscHandle context) override;
  PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode, std::uint32_t preferredProtocols,
                       std::uint32_t initialization, std::uint32_t& activeProtocol) override;
  PcscResult BeginTransaction(PcscHandle card) override;
  PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) override;

  struct Job;
  class CallThread;

 private:
  // Runs `job` on the call thread and waits for it. Returns false when it did not end here
  // (given up, or refused): the job's results are not the caller's then.
  bool Run(const std::shared_ptr<Job>& job, PcscResult& result);
  // Hands `job` to the thread of a call given up on `card` that has not returned yet, to run
  // after it; false when there is none.
  bool AfterAGivenUpCall(PcscHandle card, const std::shared_ptr<Job>& job);

  struct GivenUp;

  std::shared_ptr<Pcsc> inner_;
  CallWaiter& waiter_;
  std::unique_ptr<CallThread> thread_;
  std::vector<GivenUp> givenUp_;
  std::function<void(const LateAnswer&)> onLate_;
};

}  // namespace telvar
