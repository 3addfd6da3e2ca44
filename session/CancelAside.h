#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/Pcsc.h"

namespace telvar {

// A port for the watchers: Cancel returns at once and cancels from a thread of its own (with a
// service that does not answer, SCardCancel itself waits, and whoever stops a watcher must
// not). At most one cancel per context is under way: another one asked for meanwhile is
// dropped, as it would only queue behind the first in the service. The cancelling thread shares
// the inner port and the list of cancels under way, so that nothing waits for it, neither this
// port going nor the program ending. Every other call passes through.
class CancelAsidePcsc : public Pcsc {
 public:
  explicit CancelAsidePcsc(std::shared_ptr<Pcsc> inner);
  CancelAsidePcsc(const CancelAsidePcsc&) = delete;
  CancelAsidePcsc& operator=(const CancelAsidePcsc&) = delete;

  PcscResult Cancel(PcscHandle context) override;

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
  PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode, std::uint32_t preferredProtocols,
                       std::uint32_t initialization, std::uint32_t& activeProtocol) override;
  PcscResult BeginTransaction(PcscHandle card) override;
  PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) override;

  struct UnderWay;

 private:
  std::shared_ptr<Pcsc> inner_;
  std::shared_ptr<UnderWay> underWay_;
};

}  // namespace telvar
