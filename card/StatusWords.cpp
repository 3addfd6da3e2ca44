/*
 * Looks up the meaning of a card's two status words in one ordered table, where the first match
 * wins, and for a few words adds the count that SW2 carries. The three-argument form first settles
 * 98 04 by the command's instruction row from RowOfIns. It hands every other case to the
 * two-argument form.
 */
#include "card/StatusWords.h"

#include <string>

#include "card/Instructions.h"

namespace telvar {

namespace {

// An sw2 of -1 matches every SW2 for that SW1. The fields are int so that -1 can sit beside real
// byte values.
struct Entry {
  int sw1;
  int sw2;  // -1: any SW2
  const char* meaning;
};

// Order matters because the scan stops at the first match. An exact SW2 row must come before the
// wildcard row for the same SW1, as 63 00 does before 63 with any SW2.
constexpr Entry kTable[] = {
    // The TELVAR card.
    {0x90, 0x00, "Normal processing"},
    {0x94, 0x00, "No file selected"},
    {0x94, 0x04, "File ID not found"},
    {0x98, 0x04, "Access condition not fulfilled, or wrong PIN/PUK (one try less)"},
    {0x98, 0x08, "In contradiction with the CHV status (already enabled or disabled)"},
    {0x98, 0x40, "PIN or PUK blocked"},
    {0x67, 0x00, "Wrong length (P3, or offset + length past the end of the file)"},
    {0x6B, 0x00, "Wrong parameters P1-P2 (offset at or past the end of the file)"},
    {0x6D, 0x00, "Instruction not supported"},
    {0x6E, 0x00, "Class not supported"},
    // Common ISO 7816-4 words.
    {0x61, -1, "Response bytes still available"},
    {0x62, 0x81, "Warning: part of returned data may be corrupted"},
    {0x62, 0x82, "Warning: end of file reached before reading Le bytes"},
    {0x62, 0x83, "Warning: selected file invalidated"},
    {0x63, 0x00, "Warning: verification failed"},
    {0x63, -1, "Warning: state of non-volatile memory changed"},
    {0x64, 0x00, "Execution error: state of non-volatile memory unchanged"},
    {0x65, 0x81, "Execution error: memory failure"},
    {0x68, 0x81, "Logical channel not supported"},
    {0x68, 0x82, "Secure messaging not supported"},
    {0x69, 0x81, "Command incompatible with file structure"},
    {0x69, 0x82, "Security status not satisfied"},
    {0x69, 0x83, "Authentication method blocked"},
    {0x69, 0x84, "Referenced data invalidated"},
    {0x69, 0x85, "Conditions of use not satisfied"},
    {0x69, 0x86, "Command not allowed (no current EF)"},
    {0x6A, 0x80, "Incorrect parameters in the data field"},
    {0x6A, 0x81, "Function not supported"},
    {0x6A, 0x82, "File or application not found"},
    {0x6A, 0x83, "Record not found"},
    {0x6A, 0x84, "Not enough memory space in the file"},
    {0x6A, 0x86, "Incorrect parameters P1-P2"},
    {0x6A, 0x88, "Referenced data not found"},
    {0x6C, -1, "Wrong Le field"},
    {0x6F, 0x00, "No precise diagnosis"},
};

}  // namespace

std::string StatusWordMeaning(std::uint8_t sw1, std::uint8_t sw2) {
  for (const Entry& entry : kTable) {
    if (entry.sw1 == sw1 && (entry.sw2 == sw2 || entry.sw2 < 0)) {
      std::string meaning = entry.meaning;
      // 63 Cx carries a counter in its low nibble and replaces the table text: 63 C3 gives
      // "Warning: counter 3", while 63 05 keeps the wildcard meaning.
      if (entry.sw2 < 0 && sw1 == 0x63 && (sw2 & 0xF0) == 0xC0) {
        return "Warning: counter " + std::to_string(sw2 & 0x0F);
      }
      // 61 and 6C carry a byte count in SW2, appended in decimal: 61 10 gives "Response bytes
      // still available (16)".
      if (entry.sw2 < 0 && (sw1 == 0x61 || sw1 == 0x6C))
        meaning += " (" + std::to_string(sw2) + ")";
      return meaning;
    }
  }
  // No row matched, as for 90 01. The empty string lets the caller leave the meaning out.
  return "";
}

std::string StatusWordMeaning(std::uint8_t ins, std::uint8_t sw1, std::uint8_t sw2) {
  const InstructionRow* row = RowOfIns(ins);
  // RowOfIns yields nullptr for an instruction it does not know. In that case, and for any word
  // but 98 04, the plain table answers, and its 98 04 text covers both readings.
  if (row != nullptr && sw1 == 0x98 && sw2 == 0x04) {
    // The card spends a try only on a PIN or PUK it compared; a file command uses none.
    if (row->carriesPin) return "Wrong PIN or PUK (one try less)";
    if (row->instruction == Instruction::ReadBinary ||
        row->instruction == Instruction::UpdateBinary) {
      return "Access condition not fulfilled: verify CHV 1 or CHV 2 first";
    }
  }
  return StatusWordMeaning(sw1, sw2);
}

}  // namespace telvar
