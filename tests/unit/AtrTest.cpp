// ATR decoding after ISO/IEC 7816-3, and card names from the known-ATR list, as tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "card/Conversions.h"
#include "data/Atr.h"
#include "data/KnownAtrs.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Removes the spaces from the tables' hex so HexToText gets one run of digits, then copies its
// result into a byte vector.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  const auto text = HexToText(digits);
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Field name -> a piece of its meaning that must be there.
struct Expectation {
  std::string field;
  std::string meaning;
};

struct AtrCase {
  const char* title;
  std::string atr;
  std::vector<Expectation> fields;
  // One entry per TDi in order, each giving its T value; rows with no TDi expect {0}, and rows
  // that end before T0 or before an announced TD1 expect an empty list.
  std::vector<int> protocols;
  // ISO/IEC 7816-3 requires TCK when any protocol other than T=0 is offered, so the T=1 rows
  // expect one and the row without it reports it missing.
  bool tckPresent;
  bool tckValid;
  std::vector<std::string> problems;  // a piece of each problem, in order
};

// Each row's numbers follow from T0. In "too long", K=6 makes TS, T0 and six historical bytes an
// 8-byte ATR, so the 10 bytes given leave 2 over. In "longer than an ATR can be", T0=0F announces
// 15 historical bytes, so the ATR ends after 17 of the 37 bytes and leaves 20; 37 also passes the
// 33-byte limit, which is why that row expects two problems.
const AtrCase kCases[] = {
    {"virtual reader T=0",
     "3B 06 54 45 4C 56 41 52",
     {{"TS", "direct convention"},
      {"T0", "no interface bytes follow"},
      {"T0", "K=6 historical bytes"},
      {"Historical bytes", "characters: \"TELVAR\""},
      {"Historical bytes", "proprietary format (category byte 54)"}},
     {0},
     false,
     false,
     {}},
    {"virtual reader T=1",
     "3B 86 01 54 45 4C 56 41 52 9F",
     {{"T0", "TD1 follow"},
      {"TD1", "T=1 (block protocol)"},
      {"TD1", "no interface bytes follow"},
      {"Historical bytes", "\"TELVAR\""},
      {"TCK", "check byte valid"}},
     {1},
     true,
     true,
     {}},
    {"global bytes of the first group and WI in TC2",
     "3B F0 13 00 FF 40 0A",
     {{"T0", "TA1 TB1 TC1 TD1 follow"},
      {"TA1", "Fi=372 (f max 5 MHz), Di=4"},
      {"TA1", "F/D = 93 clock cycles per bit"},
      {"TB1", "PI1=0: no programming voltage"},
      {"TC1", "N=255: minimum guard time"},
      {"TD1", "TC2 follow"},
      {"TC2", "WI=10"}},
     {0},
     false,
     false,
     {}},
    {"TA1 with Fi=512, T=1 IFSC, BWI and CWI (ePass2003)",
     "3B 9F 95 81 31 FE 9F 00 66 46 53 05 10 04 31 71 DF 00 00 00 00 00 26",
     {{"TA1", "Fi=512 (f max 5 MHz), Di=16"},
      {"TA1", "F/D = 32"},
      {"TD1", "TD2 follow"},
      {"TD2", "TA3 TB3 follow"},
      {"TA3", "IFSC=254"},
      {"TB3", "BWI=9, CWI=15"},
      {"Historical bytes", "category 00"},
      {"TCK", "valid"}},
     {1, 1},
     true,
     true,
     {}},
    {"extra guard time, LRC/CRC, T=0 then T=1 (UNI-Card)",
     "3B EF 00 FF 81 31 42 45 65 63 03 02 03 02 80 00 22 40 48 95 96 00 20 28",
     {{"TC1", "N=255"}, {"TA3", "IFSC=66"}, {"TB3", "BWI=4, CWI=5"}, {"TCK", "valid"}},
     {1, 1},
     true,
     true,
     {}},
    {"T=0 and T=1 offered, COMPACT-TLV historical bytes (PC/SC storage card)",
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
     {{"TD1", "T=0"}, {"TD2", "T=1"}, {"Historical bytes", "category 80"}, {"TCK", "valid"}},
     {0, 1},
     true,
     true,
     {}},
    {"inverse convention, TB1 and TC1 (Sesam Vitale)",
     "3F 65 25 00 2C 09 69 90 00",
     {{"TS", "inverse convention"},
      {"TB1", "PI1=5, II=1"},
      {"TC1", "N=0: extra guard time of 0 etu"},
      {"Historical bytes", "proprietary format (category byte 2C)"}},
     {0},
     false,
     false,
     {}},
    {"T=15 global interface bytes: clock stop and classes",
     "3B 80 80 1F 07 18",
     {{"TD2", "T=15"}, {"TA3", "clock stop not supported"}, {"TA3", "A (5 V), B (3 V), C (1.8 V)"}},
     {0, 15},
     true,
     true,
     {}},
    {"specific mode in TA2",
     "3B 90 11 91 81 01 90",
     {{"TA2", "specific mode, T=1; unable to change mode; Fi and Di as given by TA1"}},
     {1, 1},
     true,
     true,
     {}},
    {"wrong check byte",
     "3B 86 01 54 45 4C 56 41 52 9E",
     {{"TCK", "check byte wrong: 9F expected"}},
     {1},
     true,
     false,
     {"Wrong check byte TCK: 9E, 9F expected"}},
    {"check byte missing",
     "3B 86 01 54 45 4C 56 41 52",
     {},
     {1},
     false,
     false,
     {"the check byte TCK is missing"}},
    {"empty", "", {}, {}, false, false, {"The ATR is empty"}},
    {"cut short after TS", "3B", {{"TS", "direct"}}, {}, false, false, {"without T0"}},
    {"cut short in the interface bytes",
     "3B 90 11",
     {{"TA1", "Fi=372"}},
     {},
     false,
     false,
     {"T0 announces TD1, but the ATR ends after 3 bytes"}},
    {"a TDi chain running past the end",
     "3B 80 81 81 81",
     {{"TD3", "TD4 follow"}},
     {1, 1, 1},
     false,
     false,
     {"TD3 announces TD4, but the ATR ends after 5 bytes"}},
    {"cut short in the historical bytes",
     "3B 06 54 45 4C",
     {{"Historical bytes", "characters: \"TEL\""}},
     {0},
     false,
     false,
     {"T0 announces 6 historical bytes, only 3 are there"}},
    {"too long",
     "3B 06 54 45 4C 56 41 52 00 01",
     {},
     {0},
     false,
     false,
     {"Too long: 2 bytes after the end of the ATR (00 01)"}},
    {"longer than an ATR can be",
     "3B 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00",
     {},
     {0},
     false,
     false,
     {"Too long: 20 bytes", "Longer than the 33 bytes an ATR can have: 37 bytes"}},
    {"invalid TS",
     "3A 00",
     {{"TS", "not a valid initial character"}},
     {0},
     false,
     false,
     {"TS is 3A"}},
};

TEST(AtrDecoding, DecodesEachCaseOfTheTable) {
  for (const AtrCase& c : kCases) {
    SCOPED_TRACE(c.title);
    // The empty row goes straight to an empty vector rather than through Bytes.
    const std::vector<std::uint8_t> atr =
        c.atr.empty() ? std::vector<std::uint8_t>() : Bytes(c.atr);
    const AtrDecoding decoding = DecodeAtr(atr);
    for (const Expectation& e : c.fields) {
      // find_if takes the first field of that name, so several expectations on one name all check
      // the same field's meaning.
      const auto field = std::find_if(decoding.fields.begin(), decoding.fields.end(),
                                      [&](const AtrField& f) { return f.name == e.field; });
      // ASSERT stops this case when the field is missing, because dereferencing the end iterator
      // would be undefined.
      ASSERT_NE(field, decoding.fields.end()) << e.field;
      EXPECT_THAT(field->meaning, HasSubstr(e.meaning)) << e.field;
    }
    EXPECT_EQ(decoding.protocols, c.protocols);
    EXPECT_EQ(decoding.tckPresent, c.tckPresent);
    EXPECT_EQ(decoding.tckValid, c.tckValid);
    // On a count mismatch the whole formatted decoding is printed, which shows every problem that
    // was found.
    ASSERT_EQ(decoding.problems.size(), c.problems.size()) << FormatAtrDecoding(decoding);
    for (std::size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_THAT(decoding.problems[i], HasSubstr(c.problems[i]));
    // WellFormed must agree with the problem list in every row, being true exactly when the list
    // is empty.
    EXPECT_EQ(decoding.WellFormed(), c.problems.empty());
  }
}

TEST(AtrDecoding, FieldsFollowTheBytesInOrderWithTheirHex) {
  const AtrDecoding d =
      DecodeAtr(Bytes("3B 9F 95 81 31 FE 9F 00 66 46 53 05 10 04 31 71 DF 00 00 00 00 00 26"));
  std::vector<std::string> names, hex;
  for (const AtrField& f : d.fields) {
    names.push_back(f.name);
    hex.push_back(f.hex);
  }
  // Only bytes that are present get a field, in the order they appear: this ATR has no TB1, TC1 or
  // TA2, and its 15 historical bytes make one field whose hex is spaced.
  EXPECT_THAT(
      names, ElementsAre("TS", "T0", "TA1", "TD1", "TD2", "TA3", "TB3", "Historical bytes", "TCK"));
  EXPECT_THAT(hex, ElementsAre("3B", "9F", "95", "81", "31", "FE", "9F",
                               "00 66 46 53 05 10 04 31 71 DF 00 00 00 00 00", "26"));
  EXPECT_EQ(d.historical.size(), 15u);
}

TEST(AtrDecoding, TheTextNamesTheProtocolsAndEveryProblem) {
  const std::string good = FormatAtrDecoding(
      DecodeAtr(Bytes("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A")));
  // The protocols line lists each TDi's T value in order, matching the protocols {0, 1} given for
  // this ATR in the table.
  EXPECT_THAT(good, HasSubstr("Protocols offered: T=0 T=1\n"));
  // A field prints as its name, two spaces and its hex, with each meaning on its own line indented
  // by four spaces.
  EXPECT_THAT(
      good, HasSubstr("TD2  01\n    Y3=0: no interface bytes follow\n    T=1 (block protocol)\n"));
  EXPECT_THAT(good, HasSubstr("The ATR is well formed."));
  const std::string bad = FormatAtrDecoding(DecodeAtr(Bytes("3B 86 01 54 45")));
  // A cut-short ATR gets a Problem line and loses the well-formed sentence.
  EXPECT_THAT(bad, HasSubstr("Problem: Cut short: T0 announces 6 historical bytes"));
  EXPECT_THAT(bad, ::testing::Not(HasSubstr("well formed")));
}

TEST(AtrDecoding, EveryFiAndDiValueHasItsMeaning) {
  const struct {
    std::uint8_t ta1;
    const char* meaning;
  } rows[] = {
      {0x11, "Fi=372 (f max 5 MHz), Di=1"},    {0x96, "Fi=512 (f max 5 MHz), Di=32"},
      {0x18, "Fi=372 (f max 5 MHz), Di=12"},   {0xA9, "Fi=768 (f max 7.5 MHz), Di=20"},
      {0xD8, "Fi=2048 (f max 20 MHz), Di=12"}, {0x70, "Fi=reserved value 7, Di=reserved value 0"}};
  // TA1's high nibble selects Fi and its low nibble Di, after ISO/IEC 7816-3: 0x96 gives index 9,
  // Fi=512, and index 6, Di=32; 0x70 holds reserved values on both sides.
  for (const auto& row : rows) {
    // T0=10 announces TA1 alone and no historical bytes, so the third field is TA1 and no check
    // byte is needed.
    const std::vector<std::uint8_t> atr{0x3B, 0x10, row.ta1};
    const AtrDecoding d = DecodeAtr(atr);
    ASSERT_GE(d.fields.size(), 3u);
    EXPECT_THAT(d.fields[2].meaning, HasSubstr(row.meaning)) << int(row.ta1);
    // Reserved Fi or Di values are named as reserved but are not counted as problems.
    EXPECT_TRUE(d.WellFormed());
  }
}

// Reads the whole sample list into a string; a file that cannot be opened gives an empty string.
std::string Fixture() {
  std::ifstream in(std::string(TELVAR_SOURCE_DIR) +
                   "/tests/unit/fixtures/smartcard_list_sample.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KnownAtrs, ReadsTheListFormat) {
  const auto list = ParseKnownAtrList(
      "# comment\n\n3B 02 14 50\r\n\tFirst\r\n\tSecond\r\n\r\n"
      "\tstray description\n3B 06 .. 45\n\tThird");
  // Comment and blank lines are skipped, and CRLF endings are stripped along with the tab that
  // marks a description. A description line that follows a blank line, before any new pattern, is
  // dropped rather than added to the entry above, and the last line needs no line feed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pattern, "3B 02 14 50");
  EXPECT_THAT(list[0].descriptions, ElementsAre("First", "Second"));
  EXPECT_EQ(list[1].pattern, "3B 06 .. 45");
  EXPECT_THAT(list[1].descriptions, ElementsAre("Third"));
}

TEST(KnownAtrs, RealWorldAtrsGetTheirNamesFromASampleOfTheList) {
  const auto list = ParseKnownAtrList(Fixture());
  // The sample has eight patterns, and each row below is matched against all of them through
  // KnownAtrDescriptions.
  ASSERT_EQ(list.size(), 8u);
  const struct {
    const char* atr;
    std::vector<std::string> names;
  } rows[] = {
      {"3B 02 14 50", {"Schlumberger Multiflex 3k"}},
      {"3B 65 00 00 9C 10 01 01 03", {"Schlumberger Cyberflex Palmera"}},
      {"3B 65 00 00 9C 11 01 01 03", {"Schlumberger Cyberflex Palmera"}},
      {"3B 65 00 00 9C 12 01 01 03", {}},
      {"3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
       {"MIFARE Classic 1K (as per PCSC std part3)"}},
      {"3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69",
       {"MIFARE Classic 4K (as per PCSC std part3)"}},
      {"3B 9F 95 81 31 FE 9F 00 66 46 53 05 10 04 31 71 DF 00 00 00 00 00 26", {"ePass2003 (PKI)"}},
      {"3B EF 00 FF 81 31 42 45 65 63 03 02 03 02 80 00 22 40 48 95 96 00 20 28",
       {"Scard Sparkasse Detmold, Deutschland BLZ 47650130"}},
      // ".*" in the middle: any run of bytes, then the last one.
      {"3B EF 00 FF 81 31 42 45 65 63 03 02 03 02 80 00 22 40 48 95 96 00 20 38", {"UNI-Card"}},
      {"3F 65 25 00 2C 09 69 90 00", {"Sesam Vitale (French health card)"}},
      {"3F 65 25 00 22 09 F9 90 00", {"Sesam Vitale (French health card)"}},
      {"3F 65 25 00 2C 09 79 90 00", {}},
      {"3B 02 14 50 11", {}},  // the whole ATR must match, not its start
      {"3B 06 54 45 4C 56 41 52", {}},
  };
  for (const auto& row : rows) {
    const auto atr = Bytes(row.atr);
    // An ATR that no pattern matches yields an empty list, so a row with no names checks that
    // nothing was found.
    EXPECT_THAT(KnownAtrDescriptions(list, atr.data(), atr.size()), ElementsAreArray(row.names))
        << row.atr;
  }
}

TEST(KnownAtrs, PatternsAreTheListsSmallRegularExpressions) {
  const struct {
    const char* pattern;
    const char* atr;
    bool matches;
  } rows[] = {
      {"3B 02 14 50", "3B 02 14 50", true},
      {"3b 02 14 50", "3B 02 14 50", true},
      {"3B .. 14 50", "3B 7F 14 50", true},
      {"3B .. 14 50", "3B 7F 14 51", false},
      {"3B 0[1-3] 14", "3B 02 14", true},
      {"3B 0[1-3] 14", "3B 04 14", false},
      {"3B 0[1,3] 14", "3B 03 14", true},
      {"3B 0[^1] 14", "3B 01 14", false},
      {"3B 0[^1] 14", "3B 02 14", true},
      {"3B .*", "3B 01 02 03", true},
      {"3B .* 03", "3B 01 02 03", true},
      {"3B .* 04", "3B 01 02 03", false},
      {"3B 00.*", "3B 00", true},
      {"3B 0[1", "3B 01", false},      // unclosed class
      {"3B (01|02)", "3B 01", false},  // operators the list does not use
      {"3B 01?", "3B 0", false},
      {"", "", true},
  };
  // Patterns match the spaced hex text. Hex is compared without regard to case, '.' takes any one
  // character, brackets give a set with ranges and ^ for its complement, and '.*' takes any run.
  // An unclosed bracket, or (, | and ?, make a pattern that does not match rather than an error.
  for (const auto& row : rows) {
    EXPECT_EQ(AtrPatternMatches(row.pattern, row.atr), row.matches)
        << row.pattern << " / " << row.atr;
  }
}

TEST(KnownAtrs, ManyStarsStayCheap) {
  // A pattern of stars against a long text that does not match: no exponential search.
  std::string pattern, atr;
  // Forty '.*' come before an X that the 200 'A's never contain; trying every split of the text
  // among the stars would be exponential, so the matcher must fail fast.
  for (int i = 0; i < 40; ++i) pattern += ".*";
  pattern += "X";
  atr.assign(200, 'A');
  EXPECT_FALSE(AtrPatternMatches(pattern, atr));
}

TEST(KnownAtrs, TheListIsReadFromTheFirstLocationThatHasIt) {
  const std::string fixture =
      std::string(TELVAR_SOURCE_DIR) + "/tests/unit/fixtures/smartcard_list_sample.txt";
  // A list of paths in which none opens gives nullopt.
  EXPECT_FALSE(ReadKnownAtrList({"/nonexistent/smartcard_list.txt"}).has_value());
  // Paths are tried in order, and the first that opens supplies both the path and its full text.
  const auto found = ReadKnownAtrList({"/nonexistent/smartcard_list.txt", fixture});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, fixture);
  EXPECT_EQ(found->text, Fixture());
}

}  // namespace
}  // namespace telvar
