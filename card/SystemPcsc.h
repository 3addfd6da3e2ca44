/*
 * Declares the Pcsc implementation that forwards each call to the platform's own PC/SC library,
 * and the value mappings it applies at that boundary.
 */
#pragma once

#include "card/Pcsc.h"

namespace telvar {

// The platform's PC/SC service: pcsc-lite on Linux and macOS, WinSCard on Windows.
class SystemPcsc final : public Pcsc {
 public:
  // context is an output; scope is a pcsc::kScope value such as kScopeUser.
  PcscResult EstablishContext(std::uint32_t scope, PcscHandle& context) override;
  PcscResult ReleaseContext(PcscHandle context) override;
  // readerList receives the reader names as a multi-string with NUL separators, and listLength its
  // length with terminators included. listLength is also set, to 0 or the measured length, on
  // failure.
  PcscResult ListReaders(PcscHandle context, std::string& readerList,
                         std::uint32_t& listLength) override;
  PcscResult Connect(PcscHandle context, const std::string& readerName, std::uint32_t shareMode,
                     std::uint32_t preferredProtocols, PcscHandle& card,
                     std::uint32_t& activeProtocol) override;
  PcscResult Disconnect(PcscHandle card, std::uint32_t disposition) override;
  // atrLength is the room in atr on entry and the count of bytes written on return. readerState is
  // one of the enumerated pcsc::kState values.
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
  // Each query's reader and currentState go in. Its eventState and atr come back filled after a
  // wait of at most timeoutMs.
  PcscResult GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                             std::vector<ReaderStateQuery>& readers) override;
  PcscResult Cancel(PcscHandle context) override;
  PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode, std::uint32_t preferredProtocols,
                       std::uint32_t initialization, std::uint32_t& activeProtocol) override;
  PcscResult BeginTransaction(PcscHandle card) override;
  PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) override;
};

// The platform's reader-state and protocol values mapped to the enumerated ones the program
// uses, by constant name. Exposed for tests.
std::uint32_t ReaderStateFromPlatform(unsigned long platformState);
// The raw protocol is the one value translated; other values pass unchanged.
std::uint32_t ProtocolFromPlatform(unsigned long platformProtocol);
unsigned long ProtocolToPlatform(std::uint32_t protocol);

}  // namespace telvar
