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
  // Fetches the answer a card left waiting (9F xx or 61 xx after the command before).
  GetResponse,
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
    {Instruction::GetResponse, 0xC0, false},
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

// The instruction whose byte this is; nothing for a byte the card's table does not hold.
constexpr const InstructionRow* RowOfIns(std::uint8_t ins) {
  for (const InstructionRow& row : kInstructions) {
    if (row.ins == ins) return &row;
  }
  return nullptr;
}

// True when a command with this instruction byte carries PIN or PUK data.
constexpr bool InsCarriesPin(std::uint8_t ins) {
  const InstructionRow* row = RowOfIns(ins);
  return row != nullptr && row->carriesPin;
}

}  // namespace telvar
