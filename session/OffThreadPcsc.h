#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/Pcsc.h"

namespace telvar {

// How the calling thread waits for a PC/SC call that runs on the call thread.
class CallWaiter {
 public:
  using WaitFor = std::function<bool(std::chrono::milliseconds)>;
  virtual ~CallWaiter() = default;
  // Returns once `waitFor` (true: the call has ended within the time given) says the call has
  // ended, or when the user gives up waiting (false). The windows stay alive meanwhile.
  virtual bool Wait(const WaitFor& waitFor) = 0;
  // The user gave up on a command that may have reached the card.
  virtual void CommandAbandoned() = 0;
};

// Runs every call that can block on a thread of its own while the caller waits through the
// waiter, so that the windows never freeze. A call the user gives up on returns
// SCARD_E_CANCELLED at once; its late result is discarded, and what it opened (a context, a
// card handle, a transaction) is closed again when it returns. Later calls run on a fresh call
// thread meanwhile. GetStatusChange and Cancel run directly on the caller's thread.
class OffThreadPcsc : public Pcsc {
 public:
  // Handing a call over and back through a condition variable costs two thread wake-ups, which
  // take longer than most calls. So each side first spins (yielding) this long before it
  // sleeps: the answer comes sooner, for at most this much processor time per call and side.
  static constexpr std::chrono::microseconds kHandOffSpin{200};

  // `spin` zero: each side sleeps at once (the benchmark counts the work without the waiting).
  OffThreadPcsc(Pcsc& inner, CallWaiter& waiter, std::chrono::microseconds spin = kHandOffSpin);
  ~OffThreadPcsc() override;
  OffThreadPcsc(const OffThreadPcsc&) = delete;
  OffThreadPcsc& operator=(const OffThreadPcsc&) = delete;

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
  class Worker;

 private:
  // The call thread's job, to be filled in with the next call: its arguments and what it runs.
  Job& NextJob();
  // Runs the job filled in on the call thread; its `undo` runs there when the call was given up
  // and returns late with success. Returns false when given up: the job is the given-up
  // thread's then and must not be touched.
  bool Run(PcscResult& result, bool reachesCard);

  Pcsc& inner_;
  CallWaiter& waiter_;
  std::chrono::microseconds spin_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace telvar
