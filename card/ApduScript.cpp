/*
 * Turns hex text into command bytes, and a scriptor-style script into steps. ParseScript splits
 * the text at each newline, skips blank and # lines, stops at exit, records reset, and hands every
 * other line to ParseApdu. The first line that ParseApdu refuses empties the steps and becomes the
 * script's error, with its line number in front. ParseApdu clears its bytes whenever it sets an
 * error, so bytes are kept only when the result is Ok.
 */
#include "card/ApduScript.h"

#include "card/Conversions.h"

namespace telvar {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Also drops a trailing CR, so the lines of a CRLF file still compare equal to reset and exit.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

ParsedApdu ParseApdu(std::string_view text) {
  ParsedApdu result;
  std::size_t digits = 0;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    const int value = HexDigitOf(c);
    if (value < 0) {
      result.bytes.clear();
      result.error =
          "Column " + std::to_string(i + 1) + ": " + CharacterShown(c) + " is not a hex digit.";
      return result;
    }
    ++digits;
    if (high < 0) {
      high = value;
    } else {
      // Two digits make one byte, the first digit high: 9 then F gives 9 * 16 + 15 = 159.
      result.bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) {
    result.error = "An odd number of hex digits (" + std::to_string(digits) +
                   "): the last byte is incomplete.";
  } else if (result.bytes.size() < kShortestApdu) {
    result.error = "A command needs at least " + std::to_string(kShortestApdu) +
                   " bytes (CLA INS P1 P2); this has " + std::to_string(result.bytes.size()) + ".";
  } else if (result.bytes.size() > kLongestApdu) {
    result.error = "A command has at most " + std::to_string(kLongestApdu) + " bytes; this has " +
                   std::to_string(result.bytes.size()) + ".";
  }
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

ParsedScript ParseScript(std::string_view text) {
  ParsedScript result;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a newline the rest of the text is the last line. substr(npos + 1) would wrap to 0
    // and read the whole text again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted for blank and comment lines too, so the numbers match the file's lines.
    ++lineNumber;
    const std::string_view step = Trimmed(line);
    if (step.empty() || step.front() == '#') continue;
    // Lines after exit are never parsed, so errors there are not reported.
    if (step == "exit") break;
    if (step == "reset") {
      result.steps.push_back({ScriptStep::Kind::Reset, {}, lineNumber});
      continue;
    }
    // Given the untrimmed line, so a reported column counts from the line's real start.
    ParsedApdu apdu = ParseApdu(line);
    if (!apdu.Ok()) {
      result.steps.clear();
      // "Line 3, column 5: ..." reads better than two capitals in a row.
      if (apdu.error.compare(0, 6, "Column") == 0) apdu.error[0] = 'c';
      result.error =
          "Line " + std::to_string(lineNumber) + (apdu.error[0] == 'c' ? ", " : ": ") + apdu.error;
      return result;
    }
    result.steps.push_back({ScriptStep::Kind::Apdu, std::move(apdu.bytes), lineNumber});
  }
  return result;
}

}  // namespace telvar
