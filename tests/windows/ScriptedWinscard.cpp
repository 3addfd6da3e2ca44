// A scripted winscard.dll: answers the PC/SC calls the program makes as set through
// ScriptedWinscard.h, and records each call. It exports the single-byte forms only, so a program
// that calls a wide form does not load.
#define WINSCARDDATA __declspec(dllexport)
#include "tests/windows/ScriptedWinscard.h"

#include <winscard.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The three protocol headers are exported under the names winscard.h declares. HeaderName tells
// them apart by address, so a caller that passes its own struct with the same values is journaled
// as "foreign", not as T0, T1 or RAW.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

// These are the only context and card handles this double hands out. Each call compares its handle
// with them and refuses any other value.
constexpr SCARDCONTEXT kContext = 0x5C;
constexpr SCARDHANDLE kCard = 0xCA;

// The answers set through the Telvar functions, plus the journal. By default there are no readers,
// the card is in SCARD_SPECIFIC on T=0 and reported present, and the ATR is empty. `readers` keeps
// the multi-string byte for byte, zeros included.
struct Script {
  std::string readers;
  DWORD state = SCARD_SPECIFIC;
  DWORD protocol = SCARD_PROTOCOL_T0;
  DWORD eventState = SCARD_STATE_PRESENT;
  std::vector<BYTE> atr;
  std::string journal;
};

// A function-local static, built on first use and shared by every exported function.
// TelvarWinscardReset replaces it whole.
Script& Current() {
  static Script script;
  return script;
}

// Each exported call records itself before it checks any handle, so a refused call still shows in
// the journal.
void Record(const std::string& line) {
  Current().journal += line;
  Current().journal += '\n';
}

// Formats " name=0xVALUE" in uppercase hex with no leading zeros; for example, Number("share", 2)
// gives " share=0x2", the form the Windows tests search for.
std::string Number(const char* name, unsigned long value) {
  char text[48];
  std::snprintf(text, sizeof text, " %s=0x%lX", name, value);
  return text;
}

// Compares pointers, not contents: only the addresses of this DLL's exported headers get a
// protocol name.
std::string HeaderName(const SCARD_IO_REQUEST* header) {
  if (header == &g_rgSCardT0Pci) return "T0";
  if (header == &g_rgSCardT1Pci) return "T1";
  if (header == &g_rgSCardRawPci) return "RAW";
  return header == nullptr ? "null" : "foreign";
}

// Fills `out` as WinSCard does: the length needed when `out` is null, else the bytes if they fit.
LONG Answer(const void* data, DWORD length, void* out, DWORD* outLength) {
  // With no length pointer there is nowhere to report a size, so the call is a parameter error.
  if (outLength == nullptr) return SCARD_E_INVALID_PARAMETER;
  // A size query: for 12 bytes of data, *outLength becomes 12, the call succeeds and nothing is
  // copied.
  if (out == nullptr) {
    *outLength = length;
    return SCARD_S_SUCCESS;
  }
  // Too small a buffer gets the needed length and SCARD_E_INSUFFICIENT_BUFFER, with nothing
  // copied.
  if (*outLength < length) {
    *outLength = length;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  // Copies exactly `length` bytes and adds no terminator. A caller that wants one counts it in
  // `length`, as SCardStatusA does.
  std::memcpy(out, data, length);
  *outLength = length;
  return SCARD_S_SUCCESS;
}

}  // namespace

extern "C" {

// Clears the readers, the card answers and the journal together, back to Script's defaults.
void WINAPI TelvarWinscardReset() {
  Current() = Script{};
}

// Copies `length` bytes with their embedded zeros, so the length must count both final terminators
// of the multi-string.
void WINAPI TelvarWinscardSetReaders(const char* readers, DWORD length) {
  Current().readers.assign(readers, length);
}

void WINAPI TelvarWinscardSetCard(DWORD state, DWORD protocol, DWORD eventState, const BYTE* atr,
                                  DWORD atrLength) {
  Current().state = state;
  Current().protocol = protocol;
  Current().eventState = eventState;
  Current().atr.assign(atr, atr + atrLength);
}

// Copies at most size - 1 bytes and then a zero, but always returns the full length. A 30-byte
// journal read into 10 bytes gives 9 bytes, a terminator and 30, so a caller can size a buffer
// with a null first call.
DWORD WINAPI TelvarWinscardJournal(char* buffer, DWORD size) {
  const std::string& journal = Current().journal;
  if (buffer != nullptr && size > 0) {
    const std::size_t kept = journal.size() < size - 1 ? journal.size() : size - 1;
    std::memcpy(buffer, journal.data(), kept);
    buffer[kept] = '\0';
  }
  return static_cast<DWORD>(journal.size());
}

// Always succeeds and always hands out kContext; only the scope is recorded.
LONG WINAPI SCardEstablishContext(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  Record("SCardEstablishContext" + Number("scope", scope));
  *context = kContext;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
  Record("SCardReleaseContext");
  return context == kContext ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// Records whether this is a size query or a fill. Any group list other than null is refused. The
// length answered is the multi-string's bytes as set, terminators included.
LONG WINAPI SCardListReadersA(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length) {
  Record(std::string("SCardListReadersA") + (readers == nullptr ? " size" : " fill"));
  if (context != kContext || groups != nullptr) return SCARD_E_INVALID_PARAMETER;
  const std::string& list = Current().readers;
  return Answer(list.data(), static_cast<DWORD>(list.size()), readers, length);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols,
                          LPSCARDHANDLE card, LPDWORD activeProtocol) {
  // The reader is appended as the bytes that arrived, so a name converted to an ANSI code page
  // shows in the journal unchanged.
  Record(std::string("SCardConnectA reader=") + reader + Number("share", shareMode) +
         Number("protocols", protocols));
  if (context != kContext) return SCARD_E_INVALID_HANDLE;
  // The reader must be one of the list, byte for byte.
  const std::string& list = Current().readers;
  // Walks the multi-string one name at a time and stops at the empty name. For "A\0B\0\0": at 0
  // the name is "A", at 2 it is "B", and at 4 the byte is zero, so the loop ends. The requested
  // protocols are never checked; a match answers the scripted protocol.
  for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
    const std::string name(list.c_str() + at);
    if (name == reader) {
      *card = kCard;
      *activeProtocol = Current().protocol;
      return SCARD_S_SUCCESS;
    }
    at += name.size() + 1;
  }
  return SCARD_E_UNKNOWN_READER;
}

// The disposition is only recorded; any value is accepted for the right handle.
LONG WINAPI SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
  Record("SCardDisconnect" + Number("disposition", disposition));
  return card == kCard ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG WINAPI SCardStatusA(SCARDHANDLE card, LPSTR reader, LPDWORD readerLength, LPDWORD state,
                         LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
  // The name is answered before the ATR, so a name buffer that is too small returns before the
  // ATR, state or protocol are touched. State and protocol are written only once both answers
  // succeed.
  Record("SCardStatusA");
  if (card != kCard) return SCARD_E_INVALID_HANDLE;
  const std::string& list = Current().readers;
  // c_str() stops at the first zero, so the answer is always the first listed reader. An empty
  // list gives an empty name that is one terminator byte long.
  const std::string name(list.c_str());
  const LONG named =
      Answer(name.c_str(), static_cast<DWORD>(name.size() + 1), reader, readerLength);
  if (named != SCARD_S_SUCCESS) return named;
  const std::vector<BYTE>& bytes = Current().atr;
  const LONG answered = Answer(bytes.data(), static_cast<DWORD>(bytes.size()), atr, atrLength);
  if (answered != SCARD_S_SUCCESS) return answered;
  *state = Current().state;
  *protocol = Current().protocol;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA states,
                                  DWORD count) {
  std::string line = "SCardGetStatusChangeA" + Number("timeout", timeout);
  // Every reader asked about goes on the one journal line with its current state, before the
  // context is checked.
  for (DWORD i = 0; i < count; ++i) {
    line +=
        std::string(" reader=") + states[i].szReader + Number("current", states[i].dwCurrentState);
  }
  Record(line);
  if (context != kContext) return SCARD_E_INVALID_HANDLE;
  const std::vector<BYTE>& bytes = Current().atr;
  // There is no waiting and the timeout is only recorded. Every entry gets the scripted event
  // state and the whole scripted ATR.
  for (DWORD i = 0; i < count; ++i) {
    states[i].dwEventState = Current().eventState;
    states[i].cbAtr = static_cast<DWORD>(bytes.size());
    std::memcpy(states[i].rgbAtr, bytes.data(), bytes.size());
  }
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST sendHeader, LPCBYTE send,
                          DWORD sendLength, LPSCARD_IO_REQUEST receiveHeader, LPBYTE receive,
                          LPDWORD receiveLength) {
  // The header is named by address. A receive header is only noted as present.
  Record("SCardTransmit header=" + HeaderName(sendHeader) + Number("length", sendLength) +
         (receiveHeader == nullptr ? "" : " receive-header"));
  if (card != kCard || send == nullptr) return SCARD_E_INVALID_PARAMETER;
  // Every transmit is answered 90 00, whatever the command. It goes through Answer, so a receive
  // buffer under 2 bytes gets SCARD_E_INSUFFICIENT_BUFFER.
  static const BYTE kDone[] = {0x90, 0x00};
  return Answer(kDone, sizeof kDone, receive, receiveLength);
}

LONG WINAPI SCardControl(SCARDHANDLE card, DWORD controlCode, LPCVOID, DWORD inputLength,
                         LPVOID output, DWORD outputSize, LPDWORD returned) {
  Record("SCardControl" + Number("code", controlCode) + Number("in", inputLength));
  if (card != kCard) return SCARD_E_INVALID_HANDLE;
  // Ten bytes are answered, without the literal's terminator (sizeof - 1).
  static const char kVersion[] = "TELVAR 1.0";
  // Answer takes one in/out length, but SCardControl has a separate size and count. The count is 0
  // on any failure, including a buffer that is too small.
  DWORD length = outputSize;
  const LONG result = Answer(kVersion, sizeof kVersion - 1, output, &length);
  *returned = result == SCARD_S_SUCCESS ? length : 0;
  return result;
}

// Every attribute id is answered with the scripted ATR.
LONG WINAPI SCardGetAttrib(SCARDHANDLE card, DWORD attribute, LPBYTE value, LPDWORD length) {
  Record("SCardGetAttrib" + Number("id", attribute));
  if (card != kCard) return SCARD_E_INVALID_HANDLE;
  const std::vector<BYTE>& bytes = Current().atr;
  return Answer(bytes.data(), static_cast<DWORD>(bytes.size()), value, length);
}

LONG WINAPI SCardCancel(SCARDCONTEXT context) {
  Record("SCardCancel");
  return context == kContext ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// The card is never actually reset: the scripted protocol is answered as the active one.
LONG WINAPI SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                           LPDWORD activeProtocol) {
  Record("SCardReconnect" + Number("share", shareMode) + Number("protocols", protocols) +
         Number("initialization", initialization));
  if (card != kCard) return SCARD_E_INVALID_HANDLE;
  *activeProtocol = Current().protocol;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE card) {
  Record("SCardBeginTransaction");
  return card == kCard ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
  Record("SCardEndTransaction" + Number("disposition", disposition));
  return card == kCard ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

}  // extern "C"
