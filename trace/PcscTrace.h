#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "card/Pcsc.h"

namespace telvar {

// One PC/SC call as the program made it.
struct TraceEntry {
  // "SCardTransmit", ...: always a string literal, so that recording a call never copies its
  // name (several names are too long for the short-string buffer and would cost an allocation).
  std::string_view call;
  std::string arguments;  // the main arguments, as text
  PcscResult result = 0;
  std::vector<std::uint8_t> sent;      // bytes sent (a PIN command's data is never kept)
  std::size_t maskedBytes = 0;         // data bytes of a PIN command, shown as "**"
  std::vector<std::uint8_t> received;  // bytes received
  bool hasSent = false;
  bool hasReceived = false;
  double microseconds = 0;
  std::chrono::system_clock::time_point started;  // the wall-clock time the call began
  std::string reader;  // the reader the call went to; empty for the context's own calls
};

// A bounded in-memory log of PC/SC calls: the oldest entries go once it is full.
class PcscTrace {
 public:
  explicit PcscTrace(std::size_t capacity = 5000) : capacity_(capacity) {}

  void Append(TraceEntry entry);
  void Clear();
  const std::deque<TraceEntry>& Entries() const { return entries_; }
  // How many entries were ever appended (the oldest may have gone since).
  std::uint64_t TotalAppended() const { return appended_; }
  // How many entries appended since the last clear went to make room for newer ones.
  std::uint64_t Dropped() const { return dropped_; }
  std::size_t capacity() const { return capacity_; }
  // Called after every append and clear (the trace window follows the log with it).
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  std::size_t capacity_;
  std::deque<TraceEntry> entries_;
  std::uint64_t appended_ = 0;
  std::uint64_t dropped_ = 0;
  std::function<void()> listener_;
};

// Records every call into a trace and passes it on unchanged.
class TracingPcsc : public Pcsc {
 public:
  TracingPcsc(Pcsc& inner, PcscTrace& trace) : inner_(inner), trace_(trace) {}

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
  template <typename Call>
  PcscResult Record(TraceEntry&& entry, Call call);
  // The entry of a call on a card handle, with the reader that handle was connected to.
  TraceEntry CardEntry(std::string_view call, std::string arguments, PcscHandle card) const;

  Pcsc& inner_;
  PcscTrace& trace_;
  // The reader of every card handle connected through this decorator, until disconnected.
  std::map<PcscHandle, std::string> readers_;
};

// "SCARD_ATTR_VENDOR_NAME" for an attribute the program asks for; empty for any other.
std::string AttributeName(std::uint32_t attributeId);

// The local wall-clock time of day to the millisecond: "14:03:27.512".
std::string ClockText(std::chrono::system_clock::time_point time);

// True for a command whose instruction carries a PIN or PUK (the card's instruction table says
// which).
bool CarriesPin(const std::uint8_t* command, std::size_t length);

// The log as a person reads it: each call with the time it began, its duration, its result and
// the reader it went to, "> " before the bytes
// sent, "< " before the bytes received with the status words explained. Texts from outside
// (reader names) are shown through VisibleText, so that no call's line can break in two.
std::string FormatTraceEntry(const TraceEntry& entry);
std::string FormatTrace(const PcscTrace& trace);

// The line that says how many earlier calls the bounded log no longer holds; empty when it
// holds every call since the last clear.
std::string DroppedCallsText(const PcscTrace& trace);

// The log as a scriptor script: a reset first, so that a replay starts from a freshly reset
// card, then the commands sent, the answers as comments; commands carrying a PIN cannot be
// replayed and stay comments. Only a recorded command ever forms a line that is
// not a comment.
std::string ScriptorScript(const PcscTrace& trace);

}  // namespace telvar
