/*
 * Turns PC/SC result codes into text from one table of code, symbolic name and reason, searched by
 * a linear scan. PcscErrorName and PcscErrorReason both look a code up through FindError. They
 * differ only in what they give for a code the table lacks: an empty name, or the fixed reason
 * "Unknown PC/SC error". PcscErrorText builds on PcscErrorReason and appends the code in hex, so
 * even an unlisted code keeps its number in the message.
 */
#include "card/PcscErrors.h"

#include <cstdio>

#include "card/Conversions.h"

namespace telvar {

namespace {

// One row of kErrors. Both strings are literals with static lifetime, so FindError can hand out
// pointers to them.
struct ErrorEntry {
  PcscResult code;
  const char* name;
  const char* reason;
};

// Codes are unique, so row order changes no answer. Success, 0, is listed too, so it gets the name
// SCARD_S_SUCCESS and the reason "No error". The codes jump from 0x80100024 to 0x8010002E and then
// to the warnings from 0x80100065, so a code in those gaps is unknown.
constexpr ErrorEntry kErrors[] = {
    {0x00000000, "SCARD_S_SUCCESS", "No error"},
    {0x80100001, "SCARD_F_INTERNAL_ERROR", "An internal error in the PC/SC service"},
    {0x80100002, "SCARD_E_CANCELLED", "The action was cancelled"},
    {0x80100003, "SCARD_E_INVALID_HANDLE", "No card connection (invalid handle)"},
    {0x80100004, "SCARD_E_INVALID_PARAMETER", "An invalid parameter was passed"},
    {0x80100005, "SCARD_E_INVALID_TARGET", "Invalid registry start-up information"},
    {0x80100006, "SCARD_E_NO_MEMORY", "Not enough memory"},
    {0x80100007, "SCARD_F_WAITED_TOO_LONG", "An internal time-out expired"},
    {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER", "The answer does not fit the buffer"},
    {0x80100009, "SCARD_E_UNKNOWN_READER", "The reader name is not known"},
    {0x8010000A, "SCARD_E_TIMEOUT", "The time-out expired"},
    {0x8010000B, "SCARD_E_SHARING_VIOLATION", "Another program is using the card"},
    {0x8010000C, "SCARD_E_NO_SMARTCARD", "No card in the reader"},
    {0x8010000D, "SCARD_E_UNKNOWN_CARD", "The card is not known"},
    {0x8010000E, "SCARD_E_CANT_DISPOSE", "The card cannot be disposed of as asked"},
    {0x8010000F, "SCARD_E_PROTO_MISMATCH", "The card does not speak the protocol asked for"},
    {0x80100010, "SCARD_E_NOT_READY", "The reader or card is not ready"},
    {0x80100011, "SCARD_E_INVALID_VALUE", "An invalid value was passed"},
    {0x80100012, "SCARD_E_SYSTEM_CANCELLED", "The system cancelled the action"},
    {0x80100013, "SCARD_F_COMM_ERROR", "A communication error with the PC/SC service"},
    {0x80100014, "SCARD_F_UNKNOWN_ERROR", "An unknown internal error"},
    {0x80100015, "SCARD_E_INVALID_ATR", "The card's ATR is invalid"},
    {0x80100016, "SCARD_E_NOT_TRANSACTED", "The transaction was not carried out"},
    {0x80100017, "SCARD_E_READER_UNAVAILABLE", "The reader is not available"},
    {0x80100018, "SCARD_P_SHUTDOWN", "The operation was stopped to let the server end"},
    {0x80100019, "SCARD_E_PCI_TOO_SMALL", "The protocol header buffer is too small"},
    {0x8010001A, "SCARD_E_READER_UNSUPPORTED", "The reader driver does not meet the requirements"},
    {0x8010001B, "SCARD_E_DUPLICATE_READER", "The reader driver created a duplicate name"},
    {0x8010001C, "SCARD_E_CARD_UNSUPPORTED", "The card does not meet the requirements"},
    {0x8010001D, "SCARD_E_NO_SERVICE", "The PC/SC service is not running"},
    {0x8010001E, "SCARD_E_SERVICE_STOPPED", "The PC/SC service has stopped"},
    {0x8010001F, "SCARD_E_UNEXPECTED", "An unexpected card error"},
    {0x80100020, "SCARD_E_ICC_INSTALLATION", "No primary provider for the card"},
    {0x80100021, "SCARD_E_ICC_CREATEORDER", "The requested creation order is not supported"},
    {0x80100022, "SCARD_E_UNSUPPORTED_FEATURE", "The card or reader does not support this"},
    {0x80100023, "SCARD_E_DIR_NOT_FOUND", "The directory does not exist on the card"},
    {0x80100024, "SCARD_E_FILE_NOT_FOUND", "The file does not exist on the card"},
    {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE", "No reader is available"},
    {0x80100065, "SCARD_W_UNSUPPORTED_CARD", "The reader cannot talk to the card"},
    {0x80100066, "SCARD_W_UNRESPONSIVE_CARD", "The card does not answer"},
    {0x80100067, "SCARD_W_UNPOWERED_CARD", "The card is not powered"},
    {0x80100068, "SCARD_W_RESET_CARD", "The card was reset"},
    {0x80100069, "SCARD_W_REMOVED_CARD", "The card has been removed"},
    {0x8010006A, "SCARD_W_SECURITY_VIOLATION", "Access denied by a security violation"},
    {0x8010006B, "SCARD_W_WRONG_CHV", "Wrong PIN"},
    {0x8010006C, "SCARD_W_CHV_BLOCKED", "The PIN is blocked"},
    {0x8010006D, "SCARD_W_EOF", "The end of the card file was reached"},
    {0x8010006E, "SCARD_W_CANCELLED_BY_USER", "Cancelled by the user"},
    {0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED", "No PIN was presented to the card"},
};

// Walks the whole table and returns the first row with exactly this code, or nullptr. No mask or
// range is applied, so a code with any bit changed is not found.
const ErrorEntry* FindError(PcscResult code) {
  for (const ErrorEntry& entry : kErrors) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string PcscErrorName(PcscResult code) {
  const ErrorEntry* entry = FindError(code);
  // The literal converts to std::string. An unknown code gives an empty string, which lets a
  // caller tell listed codes from unlisted ones.
  return entry ? entry->name : "";
}

std::string PcscErrorReason(PcscResult code) {
  const ErrorEntry* entry = FindError(code);
  // Unlike the name, the reason is never empty: an unknown code falls back to a generic sentence.
  return entry ? entry->reason : "Unknown PC/SC error";
}

std::string PcscErrorText(PcscResult code) {
  // For 0x80100069 this is the reason "The card has been removed" followed by " (0x", HexDigits of
  // the code with width 8, and ")". An unlisted code reads "Unknown PC/SC error" with its number.
  return PcscErrorReason(code) + " (0x" + HexDigits(code, 8) + ")";
}

}  // namespace telvar
