/*
 * Walks the hex text two characters at a time and appends each converted piece, stopping at the
 * first piece with a non-hex character or a failed conversion; an empty text counts as complete
 * with no bytes.
 */
#include "pin/PinConversion.h"

#include <cctype>

#include "card/Conversions.h"

namespace telvar {

HexBoxConversion ConvertHexBox(const std::string& hex) {
  HexBoxConversion result;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string piece = hex.substr(i, 2);
    for (char c : piece) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return result;
    }
    const auto bytes = HexToText(piece);
    if (!bytes) return result;
    result.converted += *bytes;
  }
  result.complete = true;
  return result;
}

}  // namespace telvar
