#pragma once

#include <cstdint>

#include "card/CardState.h"

// The PC/SC values the program uses, as the Windows interface numbers them. The system
// implementation translates where the platform's own constants differ.
namespace telvar::pcsc {

constexpr std::uint32_t kScopeUser = 0;

constexpr std::uint32_t kShareExclusive = 1;
constexpr std::uint32_t kShareShared = 2;
constexpr std::uint32_t kShareDirect = 3;

constexpr std::uint32_t kProtocolUndefined = 0;
constexpr std::uint32_t kProtocolT0 = 1;
constexpr std::uint32_t kProtocolT1 = 2;
constexpr std::uint32_t kProtocolT0OrT1 = kProtocolT0 | kProtocolT1;
constexpr std::uint32_t kProtocolRaw = 0x10000;
constexpr std::uint32_t kProtocolDefault = 0x80000000;

constexpr std::uint32_t kLeaveCard = 0;
constexpr std::uint32_t kResetCard = 1;

// Reader states, enumerated.
constexpr std::uint32_t kStateUnknown = 0;
constexpr std::uint32_t kStateAbsent = 1;
constexpr std::uint32_t kStatePresent = 2;
constexpr std::uint32_t kStateSwallowed = 3;
constexpr std::uint32_t kStatePowered = 4;
constexpr std::uint32_t kStateNegotiable = 5;
constexpr std::uint32_t kStateSpecific = 6;

// GetStatusChange's SCARD_STATE_* event flags: the same bits with pcsc-lite and WinSCard. The
// upper 16 bits of an event state count the reader's card events.
constexpr std::uint32_t kEventChanged = 0x2;
constexpr std::uint32_t kEventUnknown = 0x4;
constexpr std::uint32_t kEventUnavailable = 0x8;
constexpr std::uint32_t kEventEmpty = 0x10;
constexpr std::uint32_t kEventPresent = 0x20;

// SCARD_STATE_UNAVAILABLE and SCARD_STATE_EMPTY, reader state flags that the connect error table
// also knows as result codes.
constexpr PcscResult kStateFlagUnavailable = kEventUnavailable;
constexpr PcscResult kStateFlagEmpty = kEventEmpty;

constexpr PcscResult kCancelled = 0x80100002;
constexpr PcscResult kInvalidHandle = 0x80100003;
constexpr PcscResult kUnknownReader = 0x80100009;
constexpr PcscResult kTimeout = 0x8010000A;
constexpr PcscResult kSharingViolation = 0x8010000B;
constexpr PcscResult kProtocolMismatch = 0x8010000F;
constexpr PcscResult kNotReady = 0x80100010;
constexpr PcscResult kInvalidParameter = 0x80100011;
constexpr PcscResult kNoService = 0x8010001D;
constexpr PcscResult kServiceStopped = 0x8010001E;
constexpr PcscResult kNoReadersAvailable = 0x8010002E;
constexpr PcscResult kResetCardWarning = 0x80100068;  // SCARD_W_RESET_CARD
constexpr PcscResult kRemovedCard = 0x80100069;

// SCARD_CTL_CODE(2049): the reader vendor's version request. Each platform builds the code its
// own way: Windows as CTL_CODE(FILE_DEVICE_SMARTCARD, 2049, METHOD_BUFFERED, FILE_ANY_ACCESS),
// pcsc-lite as 0x42000000 + 2049. A unit test holds each against the platform's own macro.
constexpr std::uint32_t VendorVersionControlCode() {
#ifdef _WIN32
  return (0x31u << 16) | (2049u << 2);
#else
  return 0x42000000u + 2049u;
#endif
}

// Reader attribute tags (the same numbers on every platform).
constexpr std::uint32_t kAttrVendorName = 0x10100;
constexpr std::uint32_t kAttrVendorIfdType = 0x10101;
constexpr std::uint32_t kAttrVendorIfdVersion = 0x10102;
constexpr std::uint32_t kAttrChannelId = 0x20110;
constexpr std::uint32_t kAttrDefaultClk = 0x30121;
constexpr std::uint32_t kAttrMaxClk = 0x30122;
constexpr std::uint32_t kAttrDefaultDataRate = 0x30123;
constexpr std::uint32_t kAttrMaxDataRate = 0x30124;
constexpr std::uint32_t kAttrMaxIfsd = 0x30125;
constexpr std::uint32_t kAttrCurrentClk = 0x80202;
constexpr std::uint32_t kAttrCurrentF = 0x80203;
constexpr std::uint32_t kAttrCurrentD = 0x80204;
constexpr std::uint32_t kAttrCurrentN = 0x80205;
constexpr std::uint32_t kAttrCurrentW = 0x80206;
constexpr std::uint32_t kAttrCurrentIfsc = 0x80207;
constexpr std::uint32_t kAttrCurrentBwt = 0x80209;
constexpr std::uint32_t kAttrCurrentCwt = 0x8020A;
constexpr std::uint32_t kAttrIccPresence = 0x90300;
constexpr std::uint32_t kAttrAtrString = 0x90303;

}  // namespace telvar::pcsc
