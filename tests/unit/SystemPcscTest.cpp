/*
 * Checks how the platform's PC/SC values translate to the program's own constants for reader
 * states, protocols and the vendor control code. It also checks the lookup of error names and
 * texts. WinSCard and pcsc-lite report reader states differently, so each platform has its own
 * state test.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#else
#include <reader.h>
#include <winscard.h>
#endif

#include "card/PcscConstants.h"
#include "card/PcscErrors.h"
#include "card/SystemPcsc.h"

namespace telvar {
namespace {

#ifdef _WIN32
// WinSCard numbers the reader states as the program does: each passes through as it is.
TEST(SystemPcscMapping, WindowsReaderStatesAreTheProgramsOwn) {
  // Each WinSCard state constant must map one to one onto the program constant of the same
  // meaning.
  const struct {
    unsigned long platform;
    std::uint32_t expected;
  } kCases[] = {
      {SCARD_UNKNOWN, pcsc::kStateUnknown},   {SCARD_ABSENT, pcsc::kStateAbsent},
      {SCARD_PRESENT, pcsc::kStatePresent},   {SCARD_SWALLOWED, pcsc::kStateSwallowed},
      {SCARD_POWERED, pcsc::kStatePowered},   {SCARD_NEGOTIABLE, pcsc::kStateNegotiable},
      {SCARD_SPECIFIC, pcsc::kStateSpecific},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReaderStateFromPlatform(c.platform), c.expected) << "state " << c.platform;
  }
}
#else
// pcsc-lite reports flags, several at once, with an event counter in the upper 16 bits.
TEST(SystemPcscMapping, TheMostAdvancedReaderStateFlaggedWins) {
  // Present and powered plus negotiable reads negotiable, and with specific it reads specific.
  // Present with swallowed reads swallowed. No flag at all reads unknown.
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE),
            pcsc::kStateNegotiable);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC),
            pcsc::kStateSpecific);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_ABSENT), pcsc::kStateAbsent);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_PRESENT), pcsc::kStatePresent);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_PRESENT | SCARD_SWALLOWED), pcsc::kStateSwallowed);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_PRESENT | SCARD_POWERED), pcsc::kStatePowered);
  EXPECT_EQ(ReaderStateFromPlatform(SCARD_UNKNOWN), pcsc::kStateUnknown);
  EXPECT_EQ(ReaderStateFromPlatform(0), pcsc::kStateUnknown);
}
#endif

TEST(SystemPcscMapping, ProtocolsMapByName) {
  EXPECT_EQ(ProtocolFromPlatform(SCARD_PROTOCOL_T0), pcsc::kProtocolT0);
  EXPECT_EQ(ProtocolFromPlatform(SCARD_PROTOCOL_T1), pcsc::kProtocolT1);
  EXPECT_EQ(ProtocolFromPlatform(SCARD_PROTOCOL_RAW), pcsc::kProtocolRaw);
  // The combined T0-or-T1 constant becomes both platform bits ORed together.
  EXPECT_EQ(ProtocolToPlatform(pcsc::kProtocolRaw), static_cast<unsigned long>(SCARD_PROTOCOL_RAW));
  EXPECT_EQ(ProtocolToPlatform(pcsc::kProtocolT0OrT1),
            static_cast<unsigned long>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
}

TEST(SystemPcscMapping, TheVendorControlCodeIsThePlatformsOwn) {
  // The code is compared with the platform header's SCARD_CTL_CODE macro applied to 2049, so each
  // platform checks against its own encoding.
  EXPECT_EQ(pcsc::VendorVersionControlCode(), static_cast<std::uint32_t>(SCARD_CTL_CODE(2049)));
}

TEST(PcscErrors, NameAndReasonComeFromOneTable) {
  // An unknown code gets an empty name and a generic text with the code as eight hex digits, so
  // 0x12345 becomes 0x00012345. A known code ends its text in the same form.
  EXPECT_EQ(PcscErrorName(0x80100069), "SCARD_W_REMOVED_CARD");
  EXPECT_EQ(PcscErrorName(0x8010000B), "SCARD_E_SHARING_VIOLATION");
  EXPECT_EQ(PcscErrorName(0x12345), "");
  EXPECT_EQ(PcscErrorText(0x80100069), "The card has been removed (0x80100069)");
  EXPECT_EQ(PcscErrorText(0x12345), "Unknown PC/SC error (0x00012345)");
}

}  // namespace
}  // namespace telvar
