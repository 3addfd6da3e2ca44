/*
 * Wraps an inner Pcsc so that every PC/SC call is forwarded unchanged and also recorded as a
 * TraceEntry, and turns the recorded calls into text. Each TracingPcsc method builds an entry with
 * the call's name and arguments, and Record times the inner call, stores its result and hands the
 * entry to the shared PcscTrace. PcscTrace keeps only the latest entries up to its capacity and
 * counts the ones it drops. FormatTrace renders the entries as a readable log, and ScriptorScript
 * renders them as a scriptor script in which only unmasked APDUs are replayable lines. A PIN
 * command's data is cut down to its header before the entry is stored, so neither rendering can
 * show it.
 */
#include "trace/PcscTrace.h"

#include <cstdio>

#include "card/Conversions.h"
#include "card/Instructions.h"
#include "card/PcscErrors.h"
#include "card/StatusWords.h"

namespace telvar {

namespace {

// Written straight into place: the trace formats an argument this way on every attribute call.
std::string Hex32(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(10, '0');
  text[1] = 'x';
  // Digits are filled from the right, four bits per step, so the result is always ten characters,
  // "0x" plus eight uppercase digits, e.g. 0x1F becomes "0x0000001F".
  for (int i = 9; i >= 2; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

std::string Spaced(const std::vector<std::uint8_t>& bytes) {
  // The last character of the hex text is dropped; an empty byte vector stays empty.
  std::string text = BytesToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
  if (!text.empty()) text.pop_back();
  return text;
}

std::string SentText(const TraceEntry& entry) {
  std::string text = Spaced(entry.sent);
  // One " **" per masked byte shows how long the hidden PIN data was without showing any of it.
  for (std::size_t i = 0; i < entry.maskedBytes; ++i) text += " **";
  return text;
}

std::string ResultText(PcscResult result) {
  const std::string name = PcscErrorName(result);
  // Success prints only the name; any other result prints its name, or "error" when the name is
  // empty, followed by the code in hex.
  if (result == 0) return name;
  return (name.empty() ? std::string("error") : name) + " " + Hex32(result);
}

std::string Duration(double microseconds) {
  char text[32];
  // From 1000 microseconds the time is shown in ms with two decimals, so 1500 becomes "1.50 ms";
  // below that it is rounded to whole microseconds, so 999.6 prints as "1000 us".
  if (microseconds >= 1000) {
    std::snprintf(text, sizeof text, "%.2f ms", microseconds / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.0f us", microseconds);
  }
  return text;
}

// The answer with its status words explained for the command it answers (the instruction byte
// is kept even for a PIN command).
std::string AnswerComment(const TraceEntry& entry) {
  const std::vector<std::uint8_t>& received = entry.received;
  std::string text = "< " + Spaced(received);
  // The status words are the last two bytes; an answer shorter than two bytes gets no explanation.
  if (received.size() >= 2) {
    const std::uint8_t sw1 = received[received.size() - 2], sw2 = received[received.size() - 1];
    // sent[1] is the instruction byte, so the meaning can depend on the command; with fewer than
    // two sent bytes only the generic meaning is used.
    const std::string meaning = entry.sent.size() >= 2 ? StatusWordMeaning(entry.sent[1], sw1, sw2)
                                                       : StatusWordMeaning(sw1, sw2);
    if (!meaning.empty()) text += " : " + meaning;
  }
  return text;
}

// Result and duration are left for Record to fill in once the call has returned.
TraceEntry Entry(std::string_view call, std::string arguments) {
  TraceEntry entry;
  entry.call = call;
  entry.arguments = std::move(arguments);
  return entry;
}

}  // namespace

// appended_ counts every entry ever added, including those dropped afterwards; the listener runs
// only after trimming, so it never sees more than capacity_ entries.
void PcscTrace::Append(TraceEntry entry) {
  entries_.push_back(std::move(entry));
  ++appended_;
  while (entries_.size() > capacity_) {
    entries_.pop_front();
    ++dropped_;
  }
  if (listener_) listener_();
}

// dropped_ is reset but appended_ is not, so the total count survives a clear.
void PcscTrace::Clear() {
  entries_.clear();
  dropped_ = 0;
  if (listener_) listener_();
}

bool CarriesPin(const std::uint8_t* command, std::size_t length) {
  // The instruction is byte 1, so a command shorter than two bytes is never treated as carrying a
  // PIN.
  return length >= 2 && InsCarriesPin(command[1]);
}

// The lambda receives the entry by reference so it can add arguments or received bytes after the
// inner call; only the call itself is timed, and the entry is appended even when the call fails.
template <typename Call>
PcscResult TracingPcsc::Record(TraceEntry&& entry, Call call) {
  const auto start = std::chrono::steady_clock::now();
  const PcscResult result = call(entry);
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  entry.result = result;
  entry.microseconds = elapsed.count();
  trace_.Append(std::move(entry));
  return result;
}

PcscResult TracingPcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  return Record(Entry("SCardEstablishContext", "scope " + std::to_string(scope)),
                [&](TraceEntry&) { return inner_.EstablishContext(scope, context); });
}

PcscResult TracingPcsc::ReleaseContext(PcscHandle context) {
  return Record(Entry("SCardReleaseContext", ""),
                [&](TraceEntry&) { return inner_.ReleaseContext(context); });
}

PcscResult TracingPcsc::ListReaders(PcscHandle context, std::string& readerList,
                                    std::uint32_t& listLength) {
  return Record(Entry("SCardListReaders", ""), [&](TraceEntry& entry) {
    const PcscResult result = inner_.ListReaders(context, readerList, listLength);
    // The reader count is written only on success; a failed listing keeps empty arguments.
    if (result == 0)
      entry.arguments = std::to_string(SplitReaderList(readerList).size()) + " reader(s) listed";
    return result;
  });
}

PcscResult TracingPcsc::Connect(PcscHandle context, const std::string& readerName,
                                std::uint32_t shareMode, std::uint32_t preferredProtocols,
                                PcscHandle& card, std::uint32_t& activeProtocol) {
  // Only the first 200 characters of the reader name go into the log line.
  return Record(Entry("SCardConnect", "\"" + readerName.substr(0, 200) + "\" share " +
                                          std::to_string(shareMode) + " protocols " +
                                          std::to_string(preferredProtocols)),
                [&](TraceEntry& entry) {
                  const PcscResult result = inner_.Connect(
                      context, readerName, shareMode, preferredProtocols, card, activeProtocol);
                  if (result == 0)
                    entry.arguments += " -> active protocol " + std::to_string(activeProtocol);
                  return result;
                });
}

PcscResult TracingPcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  return Record(
      Entry("SCardDisconnect",
            disposition == 0 ? "leave card" : "disposition " + std::to_string(disposition)),
      [&](TraceEntry&) { return inner_.Disconnect(card, disposition); });
}

PcscResult TracingPcsc::Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                               std::uint8_t* atr, std::uint32_t& atrLength) {
  return Record(Entry("SCardStatus", ""), [&](TraceEntry& entry) {
    const PcscResult result = inner_.Status(card, readerState, protocol, atr, atrLength);
    if (result == 0) {
      entry.arguments =
          "state " + std::to_string(readerState) + " protocol " + std::to_string(protocol) + " ATR";
      // The ATR is stored as received bytes; since this is not SCardTransmit, it is printed with a
      // plain "<" and no status-word explanation.
      entry.received.assign(atr, atr + atrLength);
      entry.hasReceived = true;
    }
    return result;
  });
}

PcscResult TracingPcsc::Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                                 std::uint32_t sendLength, std::uint8_t* receive,
                                 std::uint32_t& receiveLength) {
  TraceEntry entry = Entry("SCardTransmit", "");
  entry.hasSent = true;
  // A PIN command's data never enters the log: only its header is kept.
  const bool pin = CarriesPin(send, sendLength);
  // A PIN command longer than 5 bytes keeps only its 5-byte header, e.g. 13 bytes give 5 kept and
  // 8 masked; any other command is kept whole with nothing masked.
  const std::size_t kept = pin && sendLength > 5 ? 5 : sendLength;
  entry.sent.assign(send, send + kept);
  entry.maskedBytes = sendLength - kept;
  return Record(std::move(entry), [&](TraceEntry& e) {
    const PcscResult result =
        inner_.Transmit(card, protocol, send, sendLength, receive, receiveLength);
    // The answer is copied only when receiveLength is at most 258, which is 256 data bytes plus
    // the two status words.
    if (receiveLength <= 258) {
      e.received.assign(receive, receive + receiveLength);
      e.hasReceived = true;
    }
    return result;
  });
}

PcscResult TracingPcsc::Control(PcscHandle card, std::uint32_t controlCode,
                                const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t outputSize,
                                std::uint32_t& bytesReturned) {
  TraceEntry entry = Entry("SCardControl", "code " + Hex32(controlCode));
  // A null input leaves sent empty, and the "> " line is printed only when inputLength is
  // non-zero.
  if (input != nullptr) entry.sent.assign(input, input + inputLength);
  entry.hasSent = inputLength > 0;
  return Record(std::move(entry), [&](TraceEntry& e) {
    const PcscResult result =
        inner_.Control(card, controlCode, input, inputLength, output, outputSize, bytesReturned);
    // A returned length larger than the output buffer is never copied into the entry.
    if (result == 0 && bytesReturned <= outputSize) {
      e.received.assign(output, output + bytesReturned);
      e.hasReceived = true;
    }
    return result;
  });
}

PcscResult TracingPcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                                  std::uint32_t& length) {
  // length is both input and output, so the buffer size is saved before the inner call overwrites
  // it.
  const std::uint32_t room = length;
  return Record(Entry("SCardGetAttrib", "attribute " + Hex32(attributeId)), [&](TraceEntry& e) {
    const PcscResult result = inner_.GetAttrib(card, attributeId, buffer, length);
    if (result == 0 && length <= room) {
      e.received.assign(buffer, buffer + length);
      e.hasReceived = true;
    }
    return result;
  });
}

namespace {

// The call and its arguments on one line, whatever bytes a reader name brought along.
std::string CallText(const TraceEntry& entry) {
  return VisibleText(entry.call) +
         (entry.arguments.empty() ? "" : " " + VisibleText(entry.arguments));
}

}  // namespace

std::string FormatTraceEntry(const TraceEntry& entry) {
  std::string text = CallText(entry);
  text += "  (" + Duration(entry.microseconds) + ")  " + ResultText(entry.result) + "\n";
  if (entry.hasSent) text += "> " + SentText(entry) + "\n";
  if (entry.hasReceived) {
    // Only SCardTransmit answers get their status words explained; other received bytes are
    // printed as plain hex.
    text += (entry.call == "SCardTransmit" ? AnswerComment(entry) : "< " + Spaced(entry.received)) +
            "\n";
  }
  return text;
}

std::string DroppedCallsText(const PcscTrace& trace) {
  // Returns an empty string when nothing was dropped; otherwise the wording follows the count,
  // e.g. 1 gives "1 earlier call is not kept".
  if (trace.Dropped() == 0) return "";
  return std::to_string(trace.Dropped()) + " earlier call" +
         (trace.Dropped() == 1 ? " is" : "s are") + " not kept: the trace holds the latest " +
         std::to_string(trace.capacity()) + " calls.";
}

std::string FormatTrace(const PcscTrace& trace) {
  std::string text;
  const std::string dropped = DroppedCallsText(trace);
  if (!dropped.empty()) text += dropped + "\n";
  for (const TraceEntry& entry : trace.Entries()) text += FormatTraceEntry(entry);
  return text;
}

std::string ScriptorScript(const PcscTrace& trace) {
  std::string script = "# PC/SC trace of the TELVAR card utility, as a scriptor script.\n";
  const std::string dropped = DroppedCallsText(trace);
  if (!dropped.empty()) script += "# " + dropped + "\n";
  for (const TraceEntry& entry : trace.Entries()) {
    // Calls other than SCardTransmit become comment lines, so the script replays only APDUs.
    if (entry.call != "SCardTransmit") {
      script += "# " + CallText(entry) + ": " + ResultText(entry.result) + "\n";
      continue;
    }
    if (entry.maskedBytes > 0) {
      // A masked command is written as a comment, so a PIN command is never replayed with its data
      // missing.
      script += "# " + SentText(entry) + "   (PIN data hidden: not replayed)\n";
    } else {
      script += Spaced(entry.sent) + "\n";
    }
    // The result is checked first because a failed Transmit may still have recorded answer bytes;
    // a failure is reported instead of those bytes.
    if (entry.result != 0) {
      script += "# failed: " + ResultText(entry.result) + "\n";
    } else if (entry.hasReceived) {
      script += "# " + AnswerComment(entry) + "\n";
    }
  }
  return script;
}

PcscResult TracingPcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                        std::vector<ReaderStateQuery>& readers) {
  std::string watched;
  for (const ReaderStateQuery& query : readers) {
    // Each watched reader is listed with its current state in hex, separated by commas.
    watched += (watched.empty() ? "" : ", ") + query.reader + " " + Hex32(query.currentState);
  }
  const std::string timeout =
      timeoutMs == 0xFFFFFFFF ? "no timeout" : std::to_string(timeoutMs) + " ms";
  return Record(Entry("SCardGetStatusChange", timeout + "; " + watched), [&](TraceEntry& e) {
    const PcscResult result = inner_.GetStatusChange(context, timeoutMs, readers);
    std::string events;
    for (const ReaderStateQuery& query : readers) {
      // Event states are added after the call whatever its result, in the same order as the
      // readers listed before it.
      events += (events.empty() ? "" : ", ") + Hex32(query.eventState);
    }
    e.arguments += " -> " + events;
    return result;
  });
}

PcscResult TracingPcsc::Cancel(PcscHandle context) {
  return Record(Entry("SCardCancel", ""), [&](TraceEntry&) { return inner_.Cancel(context); });
}

PcscResult TracingPcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                  std::uint32_t preferredProtocols, std::uint32_t initialization,
                                  std::uint32_t& activeProtocol) {
  // The arguments are fixed before the call; unlike Connect, the active protocol that comes back
  // is not added to them.
  return Record(Entry("SCardReconnect", "share mode " + std::to_string(shareMode) + ", protocols " +
                                            std::to_string(preferredProtocols) +
                                            ", initialization " + std::to_string(initialization)),
                [&](TraceEntry&) {
                  return inner_.Reconnect(card, shareMode, preferredProtocols, initialization,
                                          activeProtocol);
                });
}

PcscResult TracingPcsc::BeginTransaction(PcscHandle card) {
  return Record(Entry("SCardBeginTransaction", ""),
                [&](TraceEntry&) { return inner_.BeginTransaction(card); });
}

PcscResult TracingPcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  return Record(
      Entry("SCardEndTransaction",
            disposition == 0 ? "leave card" : "disposition " + std::to_string(disposition)),
      [&](TraceEntry&) { return inner_.EndTransaction(card, disposition); });
}

}  // namespace telvar
