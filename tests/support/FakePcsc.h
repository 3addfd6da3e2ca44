#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card/Pcsc.h"

namespace telvar::testing {

// One call as the program made it.
struct FakeCall {
  std::string function;   // "EstablishContext", "Connect", "Transmit", ...
  PcscHandle handle = 0;  // the context or card handle passed in
  std::uint32_t a = 0;    // scope, share mode, disposition, attribute id, control code, protocol
  std::uint32_t b = 0;    // preferred protocols
  std::string text;       // reader name
  std::vector<std::uint8_t> bytes;  // bytes sent
  std::uint32_t length = 0;         // room offered for the answer
};

// What the fake answers to one call.
struct FakeReply {
  PcscResult result = 0;
  std::vector<std::uint8_t> bytes;      // ATR, response, attribute or control answer
  std::optional<std::uint32_t> length;  // length reported back; default: bytes.size()
  std::uint32_t value = 0;              // reader state (Status) or connected protocol (Connect)
  std::uint32_t protocol = 0;           // protocol reported by Status
  std::string text;                     // reader list (names each ended by NUL, then NUL)
  PcscHandle handle = 0;                // new context or card handle; 0 picks a fresh one
};

// The bytes of a hex text such as "EE B0 00 01 05" (spaces ignored).
std::vector<std::uint8_t> Hex(const std::string& text);

// A reply of these bytes (a card's answer ends with its status words) and this result code.
FakeReply Answer(std::vector<std::uint8_t> bytes, PcscResult result = 0);
FakeReply Answer(const char* hex);

// A scripted Pcsc: answers from per-function queues (or a per-function default once the queue
// is empty) and records every call with its arguments.
class FakePcsc : public Pcsc {
 public:
  void Queue(const std::string& function, FakeReply reply);
  void SetDefault(const std::string& function, FakeReply reply);

  std::vector<FakeCall> calls;
  std::vector<std::string> CallNames() const;
  const FakeCall& Last(const std::string& function) const;
  int Count(const std::string& function) const;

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

 private:
  FakeReply Next(const std::string& function);
  FakeCall& Record(const std::string& function, PcscHandle handle);
  static void CopyOut(const FakeReply& reply, std::uint8_t* out, std::uint32_t& length);

  std::map<std::string, std::deque<FakeReply>> queued_;
  std::map<std::string, FakeReply> defaults_;
  PcscHandle nextHandle_ = 0x1000;
};

}  // namespace telvar::testing
