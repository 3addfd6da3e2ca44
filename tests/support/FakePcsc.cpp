#include "tests/support/FakePcsc.h"

#include <algorithm>
#include <stdexcept>

#include "card/Conversions.h"

namespace telvar::testing {

// Replies for one function are used first in, first out, and the default for that function is
// ignored until its queue is empty.
void FakePcsc::Queue(const std::string& function, FakeReply reply) {
  queued_[function].push_back(std::move(reply));
}

// A default is never used up; it answers every call made while the queue is empty, and setting it
// again replaces it.
void FakePcsc::SetDefault(const std::string& function, FakeReply reply) {
  defaults_[function] = std::move(reply);
}

std::vector<std::string> FakePcsc::CallNames() const {
  std::vector<std::string> names;
  for (const FakeCall& call : calls) names.push_back(call.function);
  return names;
}

// Searches from the end, so the most recent call to the function wins; throws if there was none.
// The reference points into calls, so hold it only until the next call is recorded.
const FakeCall& FakePcsc::Last(const std::string& function) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->function == function) return *it;
  }
  throw std::runtime_error("no call to " + function);
}

int FakePcsc::Count(const std::string& function) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const FakeCall& c) { return c.function == function; }));
}

// The map's operator[] creates missing entries, so a function with neither a queue nor a default
// gets a default-built FakeReply: result 0, no bytes, value 0, handle 0.
FakeReply FakePcsc::Next(const std::string& function) {
  auto& queue = queued_[function];
  if (queue.empty()) return defaults_[function];
  FakeReply reply = std::move(queue.front());
  queue.pop_front();
  return reply;
}

// All argument fields start at zero or empty, and each override fills only those it uses through
// the returned reference before the next Record.
FakeCall& FakePcsc::Record(const std::string& function, PcscHandle handle) {
  calls.push_back(FakeCall{function, handle, 0, 0, {}, {}, 0});
  return calls.back();
}

// Copies the reply's bytes into the caller's room and reports the reply's length, as a
// platform would: bytes beyond the reply stay as they were.
void FakePcsc::CopyOut(const FakeReply& reply, std::uint8_t* out, std::uint32_t& length) {
  // Example: 4 bytes of room and a 6-byte reply copy 4 bytes but report 6 (or reply.length if
  // set); 10 bytes of room copy all 6 and leave bytes 6 to 9 unchanged.
  const std::size_t room = length;
  const std::size_t n = std::min(room, reply.bytes.size());
  std::copy_n(reply.bytes.begin(), n, out);
  length = reply.length.value_or(static_cast<std::uint32_t>(reply.bytes.size()));
}

PcscResult FakePcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  Record("EstablishContext", 0).a = scope;
  const FakeReply reply = Next("EstablishContext");
  // With a reply handle of 0 the counter is used, so the first such context is 0x1000 and the next
  // handle, context or card, is 0x1001.
  if (reply.result == 0) context = reply.handle ? reply.handle : nextHandle_++;
  return reply.result;
}

PcscResult FakePcsc::ReleaseContext(PcscHandle context) {
  Record("ReleaseContext", context);
  return Next("ReleaseContext").result;
}

PcscResult FakePcsc::ListReaders(PcscHandle context, std::string& readerList,
                                 std::uint32_t& listLength) {
  Record("ListReaders", context);
  const FakeReply reply = Next("ListReaders");
  if (reply.result == 0) {
    readerList = reply.text;
    // The length is the size of the scripted text, including its embedded NUL separators.
    listLength = static_cast<std::uint32_t>(reply.text.size());
  }
  return reply.result;
}

PcscResult FakePcsc::Connect(PcscHandle context, const std::string& readerName,
                             std::uint32_t shareMode, std::uint32_t preferredProtocols,
                             PcscHandle& card, std::uint32_t& activeProtocol) {
  FakeCall& call = Record("Connect", context);
  call.text = readerName;
  call.a = shareMode;
  call.b = preferredProtocols;
  const FakeReply reply = Next("Connect");
  if (reply.result == 0) {
    card = reply.handle ? reply.handle : nextHandle_++;
    activeProtocol = reply.value;
  }
  return reply.result;
}

PcscResult FakePcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  Record("Disconnect", card).a = disposition;
  return Next("Disconnect").result;
}

PcscResult FakePcsc::Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                            std::uint8_t* atr, std::uint32_t& atrLength) {
  // The room offered is recorded before CopyOut overwrites atrLength with the reply's length.
  Record("Status", card).length = atrLength;
  const FakeReply reply = Next("Status");
  if (reply.result == 0) {
    readerState = reply.value;
    protocol = reply.protocol;
    CopyOut(reply, atr, atrLength);
  }
  return reply.result;
}

PcscResult FakePcsc::Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                              std::uint32_t sendLength, std::uint8_t* receive,
                              std::uint32_t& receiveLength) {
  FakeCall& call = Record("Transmit", card);
  call.a = protocol;
  call.bytes.assign(send, send + sendLength);
  call.length = receiveLength;
  const FakeReply reply = Next("Transmit");
  // Unlike Status and GetAttrib, the bytes and length are copied even when the scripted result is
  // an error.
  CopyOut(reply, receive, receiveLength);
  return reply.result;
}

PcscResult FakePcsc::Control(PcscHandle card, std::uint32_t controlCode, const std::uint8_t* input,
                             std::uint32_t inputLength, std::uint8_t* output,
                             std::uint32_t outputSize, std::uint32_t& bytesReturned) {
  FakeCall& call = Record("Control", card);
  call.a = controlCode;
  if (input) call.bytes.assign(input, input + inputLength);
  call.length = outputSize;
  const FakeReply reply = Next("Control");
  // A local copy keeps outputSize as the room; on failure nothing is copied and bytesReturned is
  // 0. Example: room 8 and a 3-byte reply give 3.
  std::uint32_t length = outputSize;
  if (reply.result == 0) CopyOut(reply, output, length);
  bytesReturned = reply.result == 0 ? length : 0;
  return reply.result;
}

PcscResult FakePcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                               std::uint32_t& length) {
  FakeCall& call = Record("GetAttrib", card);
  call.a = attributeId;
  call.length = length;
  const FakeReply reply = Next("GetAttrib");
  if (reply.result == 0) CopyOut(reply, buffer, length);
  return reply.result;
}

// Spaces are removed first, so "3B 06" reaches the conversion as "3B06".
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  const std::string bytes = *HexToText(digits);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

FakeReply Answer(std::vector<std::uint8_t> bytes, PcscResult result) {
  FakeReply reply;
  reply.bytes = std::move(bytes);
  reply.result = result;
  return reply;
}

// The result is 0, the default of the vector overload.
FakeReply Answer(const char* hex) {
  return Answer(Hex(hex));
}

PcscResult FakePcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                     std::vector<ReaderStateQuery>& readers) {
  FakeCall& call = Record("GetStatusChange", context);
  call.a = timeoutMs;
  // Only the first query's current state is recorded. The text joins every reader name, each
  // followed by a newline.
  if (!readers.empty()) call.b = readers.front().currentState;
  for (const ReaderStateQuery& query : readers) call.text += query.reader + '\n';
  const FakeReply reply = Next("GetStatusChange");
  // The reply's value is every reader's event state, its bytes every reader's ATR.
  for (ReaderStateQuery& query : readers) {
    // This is done whatever the scripted result, so failing replies still overwrite each query.
    query.eventState = reply.value;
    query.atr = reply.bytes;
  }
  return reply.result;
}

PcscResult FakePcsc::Cancel(PcscHandle context) {
  Record("Cancel", context);
  return Next("Cancel").result;
}

PcscResult FakePcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                               std::uint32_t preferredProtocols, std::uint32_t initialization,
                               std::uint32_t& activeProtocol) {
  FakeCall& call = Record("Reconnect", card);
  call.a = shareMode;
  call.b = preferredProtocols;
  // The initialization argument has no field of its own and is recorded in the length field.
  call.length = initialization;
  const FakeReply reply = Next("Reconnect");
  if (reply.result == 0) activeProtocol = reply.value;
  return reply.result;
}

PcscResult FakePcsc::BeginTransaction(PcscHandle card) {
  Record("BeginTransaction", card);
  return Next("BeginTransaction").result;
}

PcscResult FakePcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  Record("EndTransaction", card).a = disposition;
  return Next("EndTransaction").result;
}

}  // namespace telvar::testing
