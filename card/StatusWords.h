#pragma once

#include <cstdint>
#include <string>

namespace telvar {

// What a card's status words mean: the TELVAR card's own words first, then the common
// ISO 7816-4 ones. Empty when the table has no entry.
std::string StatusWordMeaning(std::uint8_t sw1, std::uint8_t sw2);

// The same, for the answer to the command with this instruction byte: some words mean one thing
// after a PIN command and another after a file command (98 04: a wrong PIN, one try less; or an
// access condition not fulfilled). An instruction the card's table does not know gets the
// meaning above.
std::string StatusWordMeaning(std::uint8_t ins, std::uint8_t sw1, std::uint8_t sw2);

}  // namespace telvar
