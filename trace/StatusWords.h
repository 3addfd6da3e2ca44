#pragma once

#include <cstdint>
#include <string>

namespace telvar {

// What a card's status words mean: the TELVAR card's own words first, then the common
// ISO 7816-4 ones. Empty when the table has no entry.
std::string StatusWordMeaning(std::uint8_t sw1, std::uint8_t sw2);

}  // namespace telvar
