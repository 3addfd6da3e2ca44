/*
 * Checks the byte, text and hex helpers. Several tests fix the arithmetic that the digit helpers
 * apply to characters that are not hex digits, instead of expecting them to be rejected. As a
 * result, HexToText finds a bad pair only through its check that the pair's value lies in the byte
 * range.
 */
#include <gtest/gtest.h>

#include <vector>

#include "card/Conversions.h"

namespace telvar {
namespace {

// Builds a string from integer codes, so NUL and high bytes can go in without escapes.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// A separator of 1 or -1 puts a space after every byte, including the last, and 0 puts none. A
// count of 0 gives an empty string.
TEST(BytesToHex, WritesTwoUpperCaseDigitsPerByte) {
  const std::uint8_t atr[] = {0x3B, 0x8F, 0x00};
  EXPECT_EQ(BytesToHex(atr, 3, 1), "3B 8F 00 ");
  EXPECT_EQ(BytesToHex(atr, 3, -1), "3B 8F 00 ");
  EXPECT_EQ(BytesToHex(atr, 3, 0), "3B8F00");
  EXPECT_EQ(BytesToHex(atr, 0, 1), "");
  const std::uint8_t small[] = {0x05, 0x0A, 0xFF};
  EXPECT_EQ(BytesToHex(small, 1, 1), "05 ");
  EXPECT_EQ(BytesToHex(small + 1, 1, 1), "0A ");
  EXPECT_EQ(BytesToHex(small + 2, 1, 0), "FF");
}

// The count limits how many bytes are taken, and NUL and 0xFF are kept as they are.
TEST(BytesToText, KeepsEveryByteZeroIncluded) {
  const std::uint8_t bytes[] = {'T', 0x00, 0xFF, 'X'};
  EXPECT_EQ(BytesToText(bytes, 3), Bytes({'T', 0x00, 0xFF}));
  EXPECT_EQ(BytesToText(bytes, 0), "");
}

// Only the first character counts ("AB" gives 10), and empty text gives 0. The examples follow the
// three bands: ':' is 58 - 48 = 10, '@' is 64 - 55 = 9, 'W' is 87 - 87 = 0, ';' is 59 - 55 = 4,
// and NUL is 0 - 48 = -48.
TEST(HexDigitValue, FollowsTheDigitTableOverTheWholeCodeRange) {
  struct Case {
    std::string text;
    int value;
  };
  const std::vector<Case> cases = {
      {"", 0},    {"0", 0},  {"9", 9},          {":", 10},           {Bytes({64}), 9}, {"A", 10},
      {"F", 15},  {"a", 10}, {"f", 15},         {"G", -16},          {"W", 0},         {"g", 16},
      {"AB", 10}, {";", 4},  {Bytes({0}), -48}, {Bytes({255}), 168}, {" ", -16},
  };
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.text), c.value) << "'" << c.text << "'";
  // Over the whole range the three bands of the table hold.
  for (int code = 0; code < 256; ++code) {
    // There is one subtraction per band: codes up to 58, codes 59 to 70, and everything above 70.
    const int expected = code <= 58 ? code - 48 : code <= 70 ? code - 55 : code - 87;
    EXPECT_EQ(HexDigitValue(Bytes({code})), expected) << code;
  }
}

// The value is 16 times the first digit plus the second, and a missing digit counts as 0. So "A"
// gives 160, "G0" gives -16 * 16 = -256, "ZZ" gives 3 * 16 + 3 = 51, and two NULs give -48 * 17 =
// -816.
TEST(HexPairValue, CombinesTheFirstTwoDigits) {
  EXPECT_EQ(HexPairValue(""), 0);
  EXPECT_EQ(HexPairValue("A"), 160);
  EXPECT_EQ(HexPairValue("41"), 0x41);
  EXPECT_EQ(HexPairValue("ff"), 255);
  EXPECT_EQ(HexPairValue("G0"), -256);
  EXPECT_EQ(HexPairValue("ZZ"), 51);
  EXPECT_EQ(HexPairValue(Bytes({0, 0})), -816);
  EXPECT_EQ(HexPairValue(Bytes({255, 255})), 2856);
}

// An odd last digit becomes the high half of a byte: "4" gives 0x40 and "414" gives "A@". "ZZ" is
// accepted because its value, 51, lies in the byte range and becomes '3'.
TEST(HexToText, ConvertsPairsAndTakesAnOddDigitAsTheHighHalf) {
  struct Case {
    std::string hex;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},           {"41", "A"}, {"6a6B", "jk"},       {"4", Bytes({0x40})},
      {"414", "A@"},      {"ZZ", "3"}, {"FF", Bytes({255})}, {"313", Bytes({0x31, 0x30})},
      {"00", Bytes({0})},
  };
  for (const Case& c : cases) {
    const auto result = HexToText(c.hex);
    ASSERT_TRUE(result.has_value()) << c.hex;
    EXPECT_EQ(*result, c.text) << c.hex;
  }
}

// Each pair here leaves 0 to 255: "G0" is -256, " 1" is -16 * 16 + 1 = -255, and "g0" is 16 * 16 =
// 256. A bad pair fails the whole text even when valid pairs come before it.
TEST(HexToText, ReportsAPairOutsideTheByteRange) {
  for (const std::string hex : {"G0", "4142G0", " 1", "g0"}) {
    EXPECT_FALSE(HexToText(hex).has_value()) << hex;
  }
}

// Uses two upper-case digits for every character, NUL included, so a round trip through HexToText
// always returns upper case.
TEST(TextToHex, WritesTwoUpperCaseDigitsPerCharacter) {
  EXPECT_EQ(TextToHex(""), "");
  EXPECT_EQ(TextToHex("AB"), "4142");
  EXPECT_EQ(TextToHex(Bytes({9})), "09");
  EXPECT_EQ(TextToHex(Bytes({0, 255})), "00FF");
  // Lower-case hex in gives upper-case hex back.
  EXPECT_EQ(TextToHex(*HexToText("6a")), "6A");
}

TEST(HexNumber, HasNoLeadingZeros) {
  EXPECT_EQ(HexNumber(0), "0");
  EXPECT_EQ(HexNumber(0x8010001D), "8010001D");
  EXPECT_EQ(HexNumber(0x6B), "6B");
}

// Each byte becomes the code point of the same number: 0xE9 becomes C3 A9, and NUL stays a single
// NUL.
TEST(Latin1ToUtf8, MapsEachByteToOneCharacter) {
  EXPECT_EQ(Latin1ToUtf8("TELVAR"), "TELVAR");
  EXPECT_EQ(Latin1ToUtf8(Bytes({0xE9, 0xFF, 0x00})), "\xC3\xA9\xC3\xBF" + Bytes({0}));
}

TEST(VisibleText, KeepsWhatDecodesAndShowsEveryOtherByteAndEveryControl) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"TELVAR Virtual Reader T0 00 00", "TELVAR Virtual Reader T0 00 00"},
      {"Leseger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x92\xB3",
       "Leseger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x92\xB3"},
      {"Leseger\xE4t", "Leseger\\xE4t"},                        // Latin-1
      {"Euro \xE2\x82 00 00", "Euro \\xE2\\x82 00 00"},         // a character cut short
      {"\xE2\x82", "\\xE2\\x82"},                               // ... at the very end
      {"\xC0\xAF \xE0\x80\xAF", "\\xC0\\xAF \\xE0\\x80\\xAF"},  // overlong forms
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                      // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},             // past U+10FFFF
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"a\nEE D6 00 00 04\r\tb", "a\\x0AEE D6 00 00 04\\x0D\\x09b"},
      {Bytes({'x', 0, 'y', 0x7F}), "x\\x00y\\x7F"},
      {"next\xC2\x85line \xE2\x80\xA8 \xE2\x80\xA9", "next\\u0085line \\u2028 \\u2029"},
      // Bidirectional controls: a right-to-left override would reverse the rest of the name.
      {"Reader \xE2\x80\xAE 00 00", "Reader \\u202E 00 00"},
      {"\xE2\x80\x8E\xE2\x80\x8F \xD8\x9C", "\\u200E\\u200F \\u061C"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours on either side of each range are kept as they are.
      {"\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xD8\x9B \xD8\x9D",
       "\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xD8\x9B \xD8\x9D"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleText(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace telvar
