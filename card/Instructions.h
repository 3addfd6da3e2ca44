#pragma once

#include <cstddef>
#include <cstdint>

namespace telvar {

// Every command the program sends to the card goes in this class.
constexpr std::uint8_t kTelvarClass = 0xEE;

// The card's instructions, one row each in kInstructions, in this order.
enum class Instruction : std::uint8_t {
  SelectFile,
  ReadBinary,
  UpdateBinary,
  VerifyChv,
  ChangeChv,
  DisableChv,
  EnableChv,
  UnblockChv,
};

struct InstructionRow {
  Instruction instruction;
  std::uint8_t ins;
  // The command's data is a PIN or PUK: the trace masks it and every copy is wiped after use.
  bool carriesPin;
};

inline constexpr InstructionRow kInstructions[] = {
    {Instruction::SelectFile, 0xA4, false},   {Instruction::ReadBinary, 0xB0, false},
    {Instruction::UpdateBinary, 0xD6, false}, {Instruction::VerifyChv, 0x20, true},
    {Instruction::ChangeChv, 0x24, true},     {Instruction::DisableChv, 0x26, true},
    {Instruction::EnableChv, 0x28, true},     {Instruction::UnblockChv, 0x2C, true},
};

constexpr bool RowsFollowTheEnum() {
  for (std::size_t i = 0; i < sizeof kInstructions / sizeof kInstructions[0]; ++i) {
    if (static_cast<std::size_t>(kInstructions[i].instruction) != i) return false;
  }
  return true;
}
static_assert(RowsFollowTheEnum(), "kInstructions must list the instructions in enum order");

constexpr const InstructionRow& RowOf(Instruction instruction) {
  return kInstructions[static_cast<std::size_t>(instruction)];
}

constexpr std::uint8_t InsByte(Instruction instruction) {
  return RowOf(instruction).ins;
}

// True when a command with this instruction byte carries PIN or PUK data.
constexpr bool InsCarriesPin(std::uint8_t ins) {
  for (const InstructionRow& row : kInstructions) {
    if (row.ins == ins) return row.carriesPin;
  }
  return false;
}

}  // namespace telvar
