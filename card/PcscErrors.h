#pragma once

#include <string>

#include "card/CardState.h"

namespace telvar {

// Every PC/SC result code is put into words here and nowhere else.

// The symbolic name, such as "SCARD_W_REMOVED_CARD"; empty for a code the table lacks.
std::string PcscErrorName(PcscResult code);

// A short reason for a person, such as "The smart card has been removed".
std::string PcscErrorReason(PcscResult code);

// The reason followed by the code in hex: "The smart card has been removed (0x80100069)".
std::string PcscErrorText(PcscResult code);

}  // namespace telvar
