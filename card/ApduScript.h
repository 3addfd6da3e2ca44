#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// The shortest command a card takes (CLA INS P1 P2) and the longest one a short APDU can be
// (header, Lc, 255 data bytes, Le).
constexpr std::size_t kShortestApdu = 4;
constexpr std::size_t kLongestApdu = 261;

struct ParsedApdu {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty when the text is a command; bytes are then complete
  bool Ok() const { return error.empty(); }
};

// An APDU typed in hex: pairs of hex digits, spaces and tabs anywhere between the digits.
// Refused (with the reason): a character that is no hex digit (its column given, counted
// from 1), an odd number of digits, fewer than kShortestApdu or more than kLongestApdu bytes.
ParsedApdu ParseApdu(std::string_view text);

// One step of a scriptor script.
struct ScriptStep {
  enum class Kind { Apdu, Reset } kind = Kind::Apdu;
  std::vector<std::uint8_t> apdu;  // Apdu only
  std::size_t line = 0;            // counted from 1
};

struct ParsedScript {
  std::vector<ScriptStep> steps;
  std::string error;  // empty when every line was understood; steps are then complete
  bool Ok() const { return error.empty(); }
};

// A script in the form pcsc-tools' scriptor reads and the trace saves: one APDU in hex per
// line, `reset` (reconnect with a reset of the card), `exit` (the script ends there), `#`
// comments and empty lines. Refused as a whole, with the line, when one line is no step.
ParsedScript ParseScript(std::string_view text);

}  // namespace telvar
