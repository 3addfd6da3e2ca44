// The .bin/.hex file forms and the hex dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/DataFile.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;

// Only the last extension counts, and case does not matter. A name that is exactly "hex" with no
// dot is raw, while ".hex" alone is hex.
TEST(DataFile, TheFormComesFromTheFileName) {
  EXPECT_EQ(FormatForPath("/tmp/card.hex"), DataFormat::Hex);
  EXPECT_EQ(FormatForPath("CARD.HEX"), DataFormat::Hex);
  EXPECT_EQ(FormatForPath("card.bin"), DataFormat::Raw);
  EXPECT_EQ(FormatForPath("card.hex.bin"), DataFormat::Raw);
  EXPECT_EQ(FormatForPath("hex"), DataFormat::Raw);
  EXPECT_EQ(FormatForPath(".hex"), DataFormat::Hex);
}

// White space (space, tab, LF, CR, VT, FF) is skipped even between the two digits of a pair.
// Errors give a 1-based line and column, quote a printable character, and name any other byte as
// 0xHH. A byte order mark is skipped only at the very start, and columns are counted after it.
TEST(DataFile, HexTextIsReadOrRefusedWithTheReason) {
  const struct {
    const char* title;
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::string error;  // a piece of it; empty: accepted
  } rows[] = {
      {"pairs", "00 7F 80 FF", {0x00, 0x7F, 0x80, 0xFF}, ""},
      {"lower case, no spaces", "abcdef", {0xAB, 0xCD, 0xEF}, ""},
      {"white space inside a pair and around", " \tA\nB\r\n\v\fC D ", {0xAB, 0xCD}, ""},
      {"a letter beyond F", "00 0G", {}, "Line 1, column 5: 'G' is not a hex digit or white space"},
      {"on a later line", "00\n11\n2x", {}, "Line 3, column 2: 'x'"},
      {"a 0x prefix is no hex digit", "0x41", {}, "column 2: 'x'"},
      {"a control byte", std::string("41\0", 3), {}, "the byte 0x00 is not a hex digit"},
      {"a Latin-1 byte", "41 \xE9", {}, "the byte 0xE9"},
      {"odd number of digits", "41 4", {}, "odd number of hex digits (3)"},
      {"odd number of digits, the last a 0", "41 0", {}, "odd number of hex digits (3)"},
      {"empty", "", {}, "no hex digits"},
      // Editors on Windows start a UTF-8 file with a byte order mark; it is no part of the text.
      {"a byte order mark first",
       "\xEF\xBB\xBF"
       "41 42",
       {0x41, 0x42},
       ""},
      {"columns count after the byte order mark",
       "\xEF\xBB\xBF"
       "4x",
       {},
       "Line 1, column 2: 'x'"},
      {"only a byte order mark", "\xEF\xBB\xBF", {}, "no hex digits"},
      {"a byte order mark after the start",
       " \xEF\xBB\xBF"
       "41",
       {},
       "Line 1, column 2: the byte 0xEF"},
      {"a byte order mark on a later line",
       "41\n\xEF\xBB\xBF"
       "42",
       {},
       "Line 2, column 1: the byte 0xEF"},
      {"part of a byte order mark",
       "\xEF\xBB"
       "41",
       {},
       "Line 1, column 1: the byte 0xEF"},
      {"only white space", " \n\t ", {}, "no hex digits"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    const LoadedData loaded = ParseHexText(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(loaded.Ok()) << loaded.error;
      EXPECT_EQ(loaded.bytes, row.bytes);
    } else {
      EXPECT_FALSE(loaded.Ok());
      EXPECT_THAT(loaded.error, HasSubstr(row.error));
      // A refused text returns no bytes at all, not the pairs read before the error.
      EXPECT_TRUE(loaded.bytes.empty());
    }
    // Loading in hex form gives the same error as ParseHexText, empty when the text is accepted.
    EXPECT_EQ(LoadDataFile(row.text, DataFormat::Hex).error, loaded.error);
  }
}

// Raw content is taken byte for byte: no hex reading and no byte-order-mark removal. Only empty
// content is refused.
TEST(DataFile, RawFilesAreTheirBytesAndAnEmptyOneIsRefused) {
  const std::string content("\x00\x41\xFF", 3);
  const LoadedData loaded = LoadDataFile(content, DataFormat::Raw);
  EXPECT_TRUE(loaded.Ok());
  EXPECT_EQ(loaded.bytes, (std::vector<std::uint8_t>{0x00, 0x41, 0xFF}));
  EXPECT_THAT(LoadDataFile("", DataFormat::Raw).error, HasSubstr("empty"));
  // Hex digits in a .bin file are just bytes,
  EXPECT_EQ(LoadDataFile("zz", DataFormat::Raw).bytes, (std::vector<std::uint8_t>{'z', 'z'}));
  // and so is a byte order mark.
  EXPECT_EQ(LoadDataFile("\xEF\xBB\xBF", DataFormat::Raw).bytes,
            (std::vector<std::uint8_t>{0xEF, 0xBB, 0xBF}));
}

TEST(DataFile, EveryByteSurvivesBothFormsAndBack) {
  std::vector<std::uint8_t> bytes;
  // Because 7 and 256 share no factor, any 256 steps of i * 7 give every byte value, so 600 steps
  // cover all of them.
  for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  for (DataFormat format : {DataFormat::Raw, DataFormat::Hex}) {
    const LoadedData back = LoadDataFile(DataFileContent(bytes, format), format);
    ASSERT_TRUE(back.Ok());
    EXPECT_EQ(back.bytes, bytes);
  }
  // HexFileText writes 16 bytes per line separated by spaces, and ends every line, including the
  // last short one, with a newline.
  const std::string hex = HexFileText({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                       0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF});
  EXPECT_EQ(hex, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\nFF\n");
}

// Each row has a four-digit offset, two groups of eight bytes with an extra space between them,
// then the characters. Codes 0x20 to 0x7E show as they are, 0x00 to 0x1F and 0x7F to 0x9F show as
// '.', and 0xA0 and above become UTF-8. A short last row is padded so its characters line up.
TEST(HexDump, OffsetSixteenBytesAndTheirLatin1Characters) {
  std::vector<std::uint8_t> bytes = {'T',  'E',  'L',  'V',  'A',  'R',  0x00, 0x1F, 0x20,
                                     0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xE9, 0xFF, 'x'};
  const std::string dump = HexDump(bytes.data(), bytes.size());
  EXPECT_EQ(dump,
            "0000  54 45 4C 56 41 52 00 1F  20 7E 7F 80 9F A0 E9 FF  TELVAR.. "
            "~...\xC2\xA0\xC3\xA9\xC3\xBF\n"
            "0010  78                                                x\n");
  EXPECT_EQ(HexDump(bytes.data(), 0), "");
  const std::vector<std::uint8_t> one(33, 0x41);
  // A start of 0x08C0 with 33 bytes gives rows at 08C0, 08D0 and 08E0.
  const std::string far = HexDump(one.data(), one.size(), 0x08C0);
  EXPECT_THAT(far, HasSubstr("\n08D0  41"));
  EXPECT_THAT(far, HasSubstr("\n08E0  41"));
}

}  // namespace
}  // namespace telvar
