/*
 * Wraps another PC/SC port so that Cancel never blocks its caller. The cancel runs on a detached
 * thread. A set of contexts with a cancel under way is shared by the port and those threads and
 * collapses repeated requests. Every other call goes straight to the inner port and returns its
 * result.
 */
#include "session/CancelAside.h"

#include <mutex>
#include <set>
#include <thread>

namespace telvar {

// The contexts with a cancel under way.
struct CancelAsidePcsc::UnderWay {
  // Guards contexts, which both the caller's thread and each cancelling thread change.
  std::mutex mutex;
  // A context stays in the set from Cancel's call until its inner cancel returns.
  std::set<PcscHandle> contexts;
};

CancelAsidePcsc::CancelAsidePcsc(std::shared_ptr<Pcsc> inner)
    : inner_(std::move(inner)), underWay_(std::make_shared<UnderWay>()) {}

PcscResult CancelAsidePcsc::Cancel(PcscHandle context) {
  {
    const std::lock_guard<std::mutex> lock(underWay_->mutex);
    // If the context is already present, a cancel for it is still running, so this request is
    // dropped and reported as done.
    if (!underWay_->contexts.insert(context).second) return 0;
  }
  // The thread holds its own shared_ptr copies, so the inner port and the set outlive this port if
  // the port goes first.
  std::thread([inner = inner_, underWay = underWay_, context] {
    // The inner result is discarded; Cancel has already returned 0 by the time this runs.
    static_cast<void>(inner->Cancel(context));
    const std::lock_guard<std::mutex> lock(underWay->mutex);
    // The context is removed only after the inner cancel returns, so a later Cancel on the same
    // context starts a new one.
    underWay->contexts.erase(context);
  }).detach();
  return 0;
}

// The watchers' own waits and context calls run on the inner port unchanged.
PcscResult CancelAsidePcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  return inner_->EstablishContext(scope, context);
}
PcscResult CancelAsidePcsc::ReleaseContext(PcscHandle context) {
  return inner_->ReleaseContext(context);
}
PcscResult CancelAsidePcsc::ListReaders(PcscHandle context, std::string& readerList,
                                        std::uint32_t& listLength) {
  return inner_->ListReaders(context, readerList, listLength);
}
PcscResult CancelAsidePcsc::Connect(PcscHandle context, const std::string& readerName,
                                    std::uint32_t shareMode, std::uint32_t preferredProtocols,
                                    PcscHandle& card, std::uint32_t& activeProtocol) {
  return inner_->Connect(context, readerName, shareMode, preferredProtocols, card, activeProtocol);
}
PcscResult CancelAsidePcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  return inner_->Disconnect(card, disposition);
}
PcscResult CancelAsidePcsc::Status(PcscHandle card, std::uint32_t& readerState,
                                   std::uint32_t& protocol, std::uint8_t* atr,
                                   std::uint32_t& atrLength) {
  return inner_->Status(card, readerState, protocol, atr, atrLength);
}
PcscResult CancelAsidePcsc::Transmit(PcscHandle card, std::uint32_t protocol,
                                     const std::uint8_t* send, std::uint32_t sendLength,
                                     std::uint8_t* receive, std::uint32_t& receiveLength) {
  return inner_->Transmit(card, protocol, send, sendLength, receive, receiveLength);
}
PcscResult CancelAsidePcsc::Control(PcscHandle card, std::uint32_t controlCode,
                                    const std::uint8_t* input, std::uint32_t inputLength,
                                    std::uint8_t* output, std::uint32_t outputSize,
                                    std::uint32_t& bytesReturned) {
  return inner_->Control(card, controlCode, input, inputLength, output, outputSize, bytesReturned);
}
PcscResult CancelAsidePcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId,
                                      std::uint8_t* buffer, std::uint32_t& length) {
  return inner_->GetAttrib(card, attributeId, buffer, length);
}
PcscResult CancelAsidePcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                            std::vector<ReaderStateQuery>& readers) {
  return inner_->GetStatusChange(context, timeoutMs, readers);
}
PcscResult CancelAsidePcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                      std::uint32_t preferredProtocols,
                                      std::uint32_t initialization, std::uint32_t& activeProtocol) {
  return inner_->Reconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
}
PcscResult CancelAsidePcsc::BeginTransaction(PcscHandle card) {
  return inner_->BeginTransaction(card);
}
PcscResult CancelAsidePcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  return inner_->EndTransaction(card, disposition);
}

}  // namespace telvar
