/*
 * Implements the program's Pcsc interface by calling the platform's SCard functions directly, one
 * call per method, with no state kept between calls. Every method casts the PcscHandle it is given
 * to the platform's context or card handle. It passes the platform result on as a PcscResult
 * without interpreting it, and most methods fill their outputs only on success. The conversions
 * sit at this boundary: reader names pass between UTF-8 and the Windows ANSI code page, the raw
 * protocol value is mapped both ways, and pcsc-lite's reader-state flags are reduced to the
 * enumerated state.
 */
#include "card/SystemPcsc.h"

#include <vector>

#include "card/PcscConstants.h"

#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#else
#include <reader.h>
#include <winscard.h>
#endif

namespace telvar {

namespace {

// Keeps the platform result as a 32-bit code. Every PC/SC code, such as 0x80100069, fits in those
// bits whatever the width of LONG.
PcscResult Code(LONG result) {
  return static_cast<PcscResult>(result);
}

#ifdef _WIN32
// Windows takes reader names in the ANSI code page; the program keeps them in UTF-8.
std::string ConvertCodePage(const std::string& text, UINT from, UINT to) {
  // Empty text returns at once, since both conversion functions fail on zero-length input.
  if (text.empty()) return text;
  // Each direction takes two passes: a call with no output buffer returns the length needed, then
  // a second call fills a buffer of that size. The text goes through UTF-16 because these
  // functions convert only between a code page and UTF-16.
  const int wideLength =
      MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), wideLength);
  // Because the lengths are explicit, embedded NUL characters, as in a reader list, are converted
  // too rather than ending the text.
  const int length =
      WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wideLength, result.data(), length, nullptr, nullptr);
  return result;
}
std::string ToPlatformText(const std::string& utf8) {
  return ConvertCodePage(utf8, CP_UTF8, CP_ACP);
}
std::string FromPlatformText(const std::string& ansi) {
  return ConvertCodePage(ansi, CP_ACP, CP_UTF8);
}
// The calls that take text, by the names of their single-byte forms: with UNICODE defined (as Qt
// defines it) the plain names would be the wide forms.
using PlatformReaderState = SCARD_READERSTATEA;
// A null group argument asks for the readers of every group.
LONG PlatformListReaders(SCARDCONTEXT context, char* list, DWORD* length) {
  return SCardListReadersA(context, nullptr, list, length);
}
LONG PlatformConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                     SCARDHANDLE* card, DWORD* activeProtocol) {
  return SCardConnectA(context, reader, shareMode, protocols, card, activeProtocol);
}
LONG PlatformStatus(SCARDHANDLE card, char* reader, DWORD* readerLength, DWORD* state,
                    DWORD* protocol, BYTE* atr, DWORD* atrLength) {
  return SCardStatusA(card, reader, readerLength, state, protocol, atr, atrLength);
}
LONG PlatformGetStatusChange(SCARDCONTEXT context, DWORD timeout, PlatformReaderState* states,
                             DWORD count) {
  return SCardGetStatusChangeA(context, timeout, states, count);
}
#else
// pcsc-lite speaks UTF-8 already.
std::string ToPlatformText(const std::string& utf8) {
  return utf8;
}
std::string FromPlatformText(const std::string& text) {
  return text;
}

using PlatformReaderState = SCARD_READERSTATE;
LONG PlatformListReaders(SCARDCONTEXT context, char* list, DWORD* length) {
  return SCardListReaders(context, nullptr, list, length);
}
LONG PlatformConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                     SCARDHANDLE* card, DWORD* activeProtocol) {
  return SCardConnect(context, reader, shareMode, protocols, card, activeProtocol);
}
LONG PlatformStatus(SCARDHANDLE card, char* reader, DWORD* readerLength, DWORD* state,
                    DWORD* protocol, BYTE* atr, DWORD* atrLength) {
  return SCardStatus(card, reader, readerLength, state, protocol, atr, atrLength);
}
LONG PlatformGetStatusChange(SCARDCONTEXT context, DWORD timeout, PlatformReaderState* states,
                             DWORD count) {
  return SCardGetStatusChange(context, timeout, states, count);
}
#endif

}  // namespace

// On Windows the platform value already is one of the enumerated states, so it passes unchanged.
std::uint32_t ReaderStateFromPlatform(unsigned long platformState) {
#ifdef _WIN32
  return static_cast<std::uint32_t>(platformState);
#else
  // pcsc-lite reports flags, several at once, with an event counter in the upper 16 bits;
  // the most advanced state flagged wins.
  platformState &= 0xFFFF;
  // Flags are checked from the most advanced state down. A card flagged present, powered and
  // negotiable yields kStateNegotiable, and a value with no flag set yields kStateUnknown.
  if (platformState & SCARD_SPECIFIC) return pcsc::kStateSpecific;
  if (platformState & SCARD_NEGOTIABLE) return pcsc::kStateNegotiable;
  if (platformState & SCARD_POWERED) return pcsc::kStatePowered;
  if (platformState & SCARD_SWALLOWED) return pcsc::kStateSwallowed;
  if (platformState & SCARD_PRESENT) return pcsc::kStatePresent;
  if (platformState & SCARD_ABSENT) return pcsc::kStateAbsent;
  return pcsc::kStateUnknown;
#endif
}

// Only the raw protocol differs in value between the platforms. T0, T1 and their combination share
// bits and pass through unchanged, and on Windows both branches give the same number.
std::uint32_t ProtocolFromPlatform(unsigned long platformProtocol) {
  if (platformProtocol == SCARD_PROTOCOL_RAW) return pcsc::kProtocolRaw;
  return static_cast<std::uint32_t>(platformProtocol);
}

// The inverse of ProtocolFromPlatform. A combination such as kProtocolT0OrT1 is not the raw value,
// so it is passed as it stands.
unsigned long ProtocolToPlatform(std::uint32_t protocol) {
  if (protocol == pcsc::kProtocolRaw) return SCARD_PROTOCOL_RAW;
  return protocol;
}

// context is written even on failure, with whatever the platform left in the local handle, which
// starts at zero.
PcscResult SystemPcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  SCARDCONTEXT handle = 0;
  const LONG result = SCardEstablishContext(scope, nullptr, nullptr, &handle);
  context = static_cast<PcscHandle>(handle);
  return Code(result);
}

PcscResult SystemPcsc::ReleaseContext(PcscHandle context) {
  return Code(SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
}

PcscResult SystemPcsc::ListReaders(PcscHandle context, std::string& readerList,
                                   std::uint32_t& listLength) {
  // Ask for the list's length first so that every reader is listed, however long the names.
  // A reader may arrive between the two calls; then ask again.
  LONG result = SCARD_S_SUCCESS;
  // At most three attempts are made. If the first call fails, or the list outgrows the measured
  // length every time, the loop ends with listLength 0 and the last code.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = 0;
    result = PlatformListReaders(static_cast<SCARDCONTEXT>(context), nullptr, &length);
    if (result != SCARD_S_SUCCESS) break;
    // The buffer has two spare NUL bytes beyond the measured length. The list is a multi-string of
    // NUL-terminated names ending in an extra NUL, and length counts those terminators.
    std::vector<char> buffer(length + 2, '\0');
    result = PlatformListReaders(static_cast<SCARDCONTEXT>(context), buffer.data(), &length);
    // The list grew between the two calls, so measure again.
    if (result == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) continue;
    // listLength is set for any outcome other than a short buffer, while readerList is set only on
    // success. It keeps the NUL separators: readers A and B give "A\0B\0\0" with listLength 5.
    listLength = static_cast<std::uint32_t>(length);
    if (result == SCARD_S_SUCCESS) {
      readerList = FromPlatformText(std::string(buffer.data(), length));
    }
    return Code(result);
  }
  listLength = 0;
  return Code(result);
}

PcscResult SystemPcsc::Connect(PcscHandle context, const std::string& readerName,
                               std::uint32_t shareMode, std::uint32_t preferredProtocols,
                               PcscHandle& card, std::uint32_t& activeProtocol) {
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  // The converted name must stay alive through the call, because PlatformConnect receives its
  // c_str.
  const std::string name = ToPlatformText(readerName);
  const LONG result = PlatformConnect(static_cast<SCARDCONTEXT>(context), name.c_str(), shareMode,
                                      ProtocolToPlatform(preferredProtocols), &handle, &protocol);
  // card and activeProtocol are left untouched on failure, so a caller's previous values survive a
  // failed connect.
  if (result == SCARD_S_SUCCESS) {
    card = static_cast<PcscHandle>(handle);
    activeProtocol = ProtocolFromPlatform(protocol);
  }
  return Code(result);
}

PcscResult SystemPcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  return Code(SCardDisconnect(static_cast<SCARDHANDLE>(card), disposition));
}

PcscResult SystemPcsc::Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                              std::uint8_t* atr, std::uint32_t& atrLength) {
  // The reader name is requested only because the call fills it; it is not passed back.
  char readerName[256] = {};
  DWORD readerNameLength = sizeof readerName;
  DWORD state = 0;
  DWORD platformProtocol = 0;
  // pcsc-lite refuses a buffer smaller than the maximal ATR (SCARD_ATR_LENGTH, in both
  // platforms' headers); read into one of that size.
  BYTE atrBytes[SCARD_ATR_LENGTH + 8] = {};
  DWORD length = sizeof atrBytes;
  const LONG result = PlatformStatus(static_cast<SCARDHANDLE>(card), readerName, &readerNameLength,
                                     &state, &platformProtocol, atrBytes, &length);
  if (result == SCARD_S_SUCCESS) {
    readerState = ReaderStateFromPlatform(state);
#ifndef _WIN32
    // pcsc-lite never flags SCARD_SPECIFIC: a card with its protocol set stays "negotiable".
    // Windows reports such a connection as specific, and so do we.
    if (readerState == pcsc::kStateNegotiable && platformProtocol != SCARD_PROTOCOL_UNDEFINED) {
      readerState = pcsc::kStateSpecific;
    }
#endif
    protocol = ProtocolFromPlatform(platformProtocol);
    // atrLength comes in as the room in atr and goes out as the number of bytes copied. A 20-byte
    // ATR read into 16 bytes of room gives the first 16 bytes and atrLength 16.
    const DWORD kept = length < atrLength ? length : atrLength;
    for (DWORD i = 0; i < kept; ++i) atr[i] = atrBytes[i];
    atrLength = static_cast<std::uint32_t>(kept);
  }
  return Code(result);
}

PcscResult SystemPcsc::Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                                std::uint32_t sendLength, std::uint8_t* receive,
                                std::uint32_t& receiveLength) {
  // Both pcsc-lite and WinSCard insist on a send protocol header: give the active protocol's.
  const SCARD_IO_REQUEST* header = SCARD_PCI_T0;
  // Any protocol other than T1 or raw, including undefined, gets the T0 header.
  if (protocol == pcsc::kProtocolT1) header = SCARD_PCI_T1;
  if (protocol == pcsc::kProtocolRaw) header = SCARD_PCI_RAW;
  DWORD length = receiveLength;
  const LONG result = SCardTransmit(static_cast<SCARDHANDLE>(card), header, send, sendLength,
                                    nullptr, receive, &length);
  // receiveLength comes in as the room in receive. It is replaced by the answer's length only when
  // that length fits; otherwise it keeps the room.
  if (length <= receiveLength) receiveLength = static_cast<std::uint32_t>(length);
  return Code(result);
}

PcscResult SystemPcsc::Control(PcscHandle card, std::uint32_t controlCode,
                               const std::uint8_t* input, std::uint32_t inputLength,
                               std::uint8_t* output, std::uint32_t outputSize,
                               std::uint32_t& bytesReturned) {
  DWORD returned = 0;
  const LONG result = SCardControl(static_cast<SCARDHANDLE>(card), controlCode, input, inputLength,
                                   output, outputSize, &returned);
  // bytesReturned never exceeds outputSize, whatever the platform reports.
  bytesReturned = static_cast<std::uint32_t>(returned <= outputSize ? returned : outputSize);
  return Code(result);
}

PcscResult SystemPcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                                 std::uint32_t& length) {
  DWORD platformLength = length;
  const LONG result =
      SCardGetAttrib(static_cast<SCARDHANDLE>(card), attributeId, buffer, &platformLength);
  // As in Transmit, length is the buffer's room on entry. It is replaced by the attribute's length
  // only on success and when that length fits.
  if (result == SCARD_S_SUCCESS && platformLength <= length) {
    length = static_cast<std::uint32_t>(platformLength);
  }
  return Code(result);
}

PcscResult SystemPcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                       std::vector<ReaderStateQuery>& readers) {
  // The converted names live in their own vector for the whole call, because each state entry
  // holds only a pointer to its name. The pointers are taken after every name is in place.
  std::vector<std::string> names;
  names.reserve(readers.size());
  for (const ReaderStateQuery& query : readers) names.push_back(ToPlatformText(query.reader));
  std::vector<PlatformReaderState> states(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // Each entry starts zeroed, so only the name and the caller's current state need setting.
    states[i] = PlatformReaderState{};
    states[i].szReader = names[i].c_str();
    states[i].dwCurrentState = readers[i].currentState;
  }
  const LONG result = PlatformGetStatusChange(static_cast<SCARDCONTEXT>(context), timeoutMs,
                                              states.data(), static_cast<DWORD>(states.size()));
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // Event states and ATRs are copied back for every reader whatever the result, a timeout or
    // cancel included. The upper 16 bits of each event state are kept as reported.
    readers[i].eventState = static_cast<std::uint32_t>(states[i].dwEventState);
    // An ATR length larger than the entry's buffer is taken as none, giving an empty atr.
    const DWORD length = states[i].cbAtr <= sizeof states[i].rgbAtr ? states[i].cbAtr : 0;
    readers[i].atr.assign(states[i].rgbAtr, states[i].rgbAtr + length);
  }
  return Code(result);
}

// Makes a GetStatusChange waiting on this context return early with SCARD_E_CANCELLED.
PcscResult SystemPcsc::Cancel(PcscHandle context) {
  return Code(SCardCancel(static_cast<SCARDCONTEXT>(context)));
}

// initialization is the disposition applied while reconnecting, such as kResetCard to reset the
// card or kLeaveCard to leave it.
PcscResult SystemPcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                 std::uint32_t preferredProtocols, std::uint32_t initialization,
                                 std::uint32_t& activeProtocol) {
  DWORD protocol = 0;
  const LONG result =
      SCardReconnect(static_cast<SCARDHANDLE>(card), shareMode,
                     ProtocolToPlatform(preferredProtocols), initialization, &protocol);
  // activeProtocol changes only on success.
  if (result == SCARD_S_SUCCESS) activeProtocol = ProtocolFromPlatform(protocol);
  return Code(result);
}

// Holds the card for this connection until EndTransaction on the same handle, whose disposition
// says what to do with the card then.
PcscResult SystemPcsc::BeginTransaction(PcscHandle card) {
  return Code(SCardBeginTransaction(static_cast<SCARDHANDLE>(card)));
}

PcscResult SystemPcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  return Code(SCardEndTransaction(static_cast<SCARDHANDLE>(card), disposition));
}

}  // namespace telvar
