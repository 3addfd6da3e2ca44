// APDUs typed in hex and scriptor scripts, as the APDU console and telvar-tool read them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/ApduScript.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

TEST(ApduText, IsReadOrRefusedWithItsColumn) {
  // Two hex digits per byte: this text parses to exactly kLongestApdu bytes, the upper limit,
  // which the error row states as 261.
  const std::string longest(2 * kLongestApdu, 'A');
  const struct {
    const char* title;
    std::string text;
    Bytes bytes;
    std::string error;  // a piece of it; empty: accepted
  } rows[] = {
      {"spaced", "EE B0 00 00 0A", {0xEE, 0xB0, 0x00, 0x00, 0x0A}, ""},
      {"no spaces, lower case", "eeb000000a", {0xEE, 0xB0, 0x00, 0x00, 0x0A}, ""},
      {"spaces inside a pair, tabs, around", " \tE E\tA4 0000 ", {0xEE, 0xA4, 0x00, 0x00}, ""},
      {"the longest", longest, Bytes(kLongestApdu, 0xAA), ""},
      {"a letter beyond F", "EE B0 0G 00", {}, "Column 8: 'G' is not a hex digit."},
      {"a 0x prefix", "0xEE B0 00 00", {}, "Column 2: 'x'"},
      {"a Latin-1 byte", "EE\xE9", {}, "Column 3: the byte 0xE9"},
      {"a line break", "EE B0\n00 00", {}, "Column 6: the byte 0x0A"},
      {"odd digits", "EE B0 00 0", {}, "odd number of hex digits (7)"},
      {"too short", "EE B0 00", {}, "at least 4 bytes (CLA INS P1 P2); this has 3"},
      {"empty", "", {}, "this has 0"},
      {"one too long", longest + "00", {}, "at most 261 bytes; this has 262"},
  };
  // Columns count characters of the raw text from 1, spaces included: in "EE B0 0G 00" the G is
  // the 8th character.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    const ParsedApdu parsed = ParseApdu(row.text);
    // An empty error piece marks a row the parser must accept.
    if (row.error.empty()) {
      EXPECT_TRUE(parsed.Ok()) << parsed.error;
      EXPECT_EQ(parsed.bytes, row.bytes);
    } else {
      EXPECT_FALSE(parsed.Ok());
      EXPECT_THAT(parsed.error, HasSubstr(row.error));
      // A refused text yields no bytes, so a caller can never send part of it.
      EXPECT_TRUE(parsed.bytes.empty());
    }
  }
}

TEST(ScriptorScript, StepsComeInOrderWithTheirLines) {
  const ParsedScript script = ParseScript(
      "# PC/SC trace of the TELVAR card utility, as a scriptor script.\n"
      "reset\n"
      "EE A4 00 00 02 9F 03\n"
      "# < 90 00 : Normal processing\n"
      "\n"
      "  EEB000000A  \r\n"
      "# EE 20 00 01 08 ** ** ** ** ** ** ** **   (PIN data hidden: not replayed)\n"
      "\treset\t\n"
      "EE B0 00 00 01");  // no line feed at the end
  ASSERT_TRUE(script.Ok()) << script.error;
  ASSERT_EQ(script.steps.size(), 5u);
  EXPECT_EQ(script.steps[0].kind, ScriptStep::Kind::Reset);
  EXPECT_EQ(script.steps[0].line, 2u);
  EXPECT_EQ(script.steps[1].apdu, (Bytes{0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x03}));
  EXPECT_EQ(script.steps[1].line, 3u);
  // Surrounding spaces and the trailing carriage return are trimmed before the hex is read.
  EXPECT_EQ(script.steps[2].apdu, (Bytes{0xEE, 0xB0, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(script.steps[2].line, 6u);
  EXPECT_EQ(script.steps[3].kind, ScriptStep::Kind::Reset);
  EXPECT_EQ(script.steps[4].apdu, (Bytes{0xEE, 0xB0, 0x00, 0x00, 0x01}));
  EXPECT_EQ(script.steps[4].line, 9u);
}

TEST(ScriptorScript, ExitEndsItAndABadLineRefusesAll) {
  // exit ends the script, so the line after it is never parsed and cannot cause a refusal.
  const ParsedScript ended = ParseScript("EE B0 00 00 01\nexit\nnot even hex\n");
  ASSERT_TRUE(ended.Ok()) << ended.error;
  EXPECT_EQ(ended.steps.size(), 1u);

  const struct {
    const char* text;
    const char* error;
  } rows[] = {
      {"EE B0 00 00 01\nEE B0 0Z 00 01\n", "Line 2, column 8: 'Z' is not a hex digit."},
      {"reset\nRESET now\n", "Line 2, column 1: 'R'"},
      {"EE B0 00\n", "Line 1: A command needs at least 4 bytes"},
      {"EE B0 00 00 1\n", "Line 1: An odd number of hex digits (9)"},
  };
  // Each bad script is refused as a whole, with no steps and an error naming the line and, for a
  // bad character, the column.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const ParsedScript script = ParseScript(row.text);
    EXPECT_FALSE(script.Ok());
    EXPECT_THAT(script.error, HasSubstr(row.error));
    EXPECT_TRUE(script.steps.empty());
  }
  // An empty script is accepted and has no steps to run.
  EXPECT_TRUE(ParseScript("").Ok());
  EXPECT_TRUE(ParseScript("").steps.empty());
}

}  // namespace
}  // namespace telvar
