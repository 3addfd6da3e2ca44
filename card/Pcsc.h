#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/CardState.h"

namespace telvar {

// One reader watched by GetStatusChange. The state flags are SCARD_STATE_* (the same bits on
// every platform); the upper 16 bits of the event state count the reader's events.
struct ReaderStateQuery {
  std::string reader;  // UTF-8; "\\\\?PnP?\\Notification" watches readers coming and going
  std::uint32_t currentState = 0;
  std::uint32_t eventState = 0;
  std::vector<std::uint8_t> atr;  // the card's ATR, when one is present
};

// The PC/SC calls the program makes, one member each. Values in and out are those of the
// Windows interface (reader states 0..6, SCARD_PROTOCOL_RAW = 0x10000, ...), whatever the
// platform: the system implementation maps them by constant name. Texts are UTF-8.
// Every member returns the call's 32-bit result code.
class Pcsc {
 public:
  virtual ~Pcsc() = default;

  virtual PcscResult EstablishContext(std::uint32_t scope, PcscHandle& context) = 0;
  virtual PcscResult ReleaseContext(PcscHandle context) = 0;
  // The reader list as the platform gives it: names each ended by NUL, then one more NUL.
  // `listLength` receives the number of characters the platform reported.
  virtual PcscResult ListReaders(PcscHandle context, std::string& readerList,
                                 std::uint32_t& listLength) = 0;
  virtual PcscResult Connect(PcscHandle context, const std::string& readerName,
                             std::uint32_t shareMode, std::uint32_t preferredProtocols,
                             PcscHandle& card, std::uint32_t& activeProtocol) = 0;
  virtual PcscResult Disconnect(PcscHandle card, std::uint32_t disposition) = 0;
  // `atrLength` goes in as the room in `atr` and comes out as the ATR's length.
  virtual PcscResult Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                            std::uint8_t* atr, std::uint32_t& atrLength) = 0;
  // `protocol` is the connection's active protocol; it picks the send protocol header on
  // platforms that insist on one. `receiveLength` goes in as the room in `receive`.
  virtual PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                              std::uint32_t sendLength, std::uint8_t* receive,
                              std::uint32_t& receiveLength) = 0;
  virtual PcscResult Control(PcscHandle card, std::uint32_t controlCode, const std::uint8_t* input,
                             std::uint32_t inputLength, std::uint8_t* output,
                             std::uint32_t outputSize, std::uint32_t& bytesReturned) = 0;
  // `length` goes in as the room in `buffer` and comes out as the attribute's length.
  virtual PcscResult GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                               std::uint32_t& length) = 0;
  // Waits up to `timeoutMs` (0xFFFFFFFF: for ever) until a reader's state differs from its
  // `currentState`; `eventState` and `atr` come back for every reader.
  virtual PcscResult GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                     std::vector<ReaderStateQuery>& readers) = 0;
  // Ends a GetStatusChange waiting on this context (from another thread).
  virtual PcscResult Cancel(PcscHandle context) = 0;
  virtual PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode,
                               std::uint32_t preferredProtocols, std::uint32_t initialization,
                               std::uint32_t& activeProtocol) = 0;
  virtual PcscResult BeginTransaction(PcscHandle card) = 0;
  virtual PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) = 0;
};

}  // namespace telvar
