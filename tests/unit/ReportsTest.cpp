/*
 * Checks how reader attribute bytes become report text, and how the attribute and version reports
 * are built on a fake PC/SC layer. The formatter tests feed byte vectors straight to the format
 * functions. The fixture tests queue one fake reply per GetAttrib query, in the order the report
 * asks for them, then run GetAttributes. Afterwards they read back the CR LF lines written to the
 * recording view, the attribute tags queried and any message boxes shown. Queries with no queued
 * reply fall back to the fixture's default, so a test only queues the rows it cares about.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/PcscConstants.h"
#include "readers/Reports.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using testing::RecordingReaderView;

// Bytes 0 and 1 form a little-endian word that is printed last, in hex. Each later byte is printed
// in hex before it, highest index first, joined by dots, with no padding. For {0x34, 0x12, 0xAB,
// 0xCD, 0xEF} the word is 1234, and EF, CD and AB lead.
TEST(AttributeFormats, DottedVersion) {
  const std::vector<std::pair<AttributeBytes, std::string>> cases = {
      {{0x03, 0x00, 0x02, 0x01}, "1.2.3"},
      {{0x05, 0x00}, "5"},
      {{0x05, 0x00, 0x0C}, "C.5"},
      {{0x34, 0x12, 0xAB, 0xCD, 0xEF}, "EF.CD.AB.1234"},
      {{0x07}, "7"},  // the missing high byte counts as zero
      {{}, "0"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatDottedVersion(bytes), text);
}

// The four bytes read as a little-endian 32-bit value. Its upper word picks the name: 1 Serial, 2
// Parallel, 4 PS/2, 8 SCSI, 0x10 IDE, 0x20 USB, 0x40 PCMCIA, anything else Unknown Channel. The
// number after the comma is the value with its lower word dropped, in hex. So {0x05, 0x00, 0x02,
// 0x00} is 0x00020005, which gives Parallel and 20000.
TEST(AttributeFormats, Channel) {
  const std::vector<std::pair<AttributeBytes, std::string>> cases = {
      {{0x01, 0x00, 0x01, 0x00}, "Serial,10000"},
      {{0x00, 0x00, 0x00, 0x01}, "Unknown Channel,1000000"},
      {{0x00, 0x00, 0x20, 0x00}, "USB,200000"},
      {{0x05, 0x00, 0x02, 0x00}, "Parallel,20000"},
      {{0x00, 0x00, 0x04, 0x00}, "PS/2,40000"},
      {{0x00, 0x00, 0x08, 0x00}, "SCSI,80000"},
      {{0x00, 0x00, 0x10, 0x00}, "IDE,100000"},
      {{0x00, 0x00, 0x40, 0x00}, "PCMCIA,400000"},
      {{0x00, 0x00, 0x00, 0x80}, "Unknown Channel,80000000"},
      {{}, "Unknown Channel,0"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatChannel(bytes), text);
}

// The bytes read as a little-endian unsigned value, printed in decimal after one space: {0x01,
// 0x02, 0x03} is 0x030201, or 197121. Ten bytes whose last two are zero still print as 1. Nine
// bytes with a nonzero ninth print byte by byte instead, two hex digits each, in stored order.
TEST(AttributeFormats, NumbersWithTheirLeadingSpace) {
  const std::vector<std::pair<AttributeBytes, std::string>> cases = {
      {{0xA0, 0x0F, 0x00, 0x00}, " 4000"},
      {{0x00, 0x00, 0x00, 0x00}, " 0"},
      {{}, " 0"},
      {{0x01, 0x02, 0x03}, " 197121"},
      {{0xFF, 0xFF, 0xFF, 0x7F}, " 2147483647"},
      // Beyond a signed 32-bit value: the unsigned value of up to eight bytes...
      {{0x00, 0x00, 0x00, 0x80}, " 2147483648"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, " 18446744073709551615"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, " 1"},
      // ...and a longer one as its bytes.
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0x02}, " 010000000000000002"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatNumber(bytes), text);
}

// The status rests on the first byte: 0x02 there reads Inserted and sets present. A 0x01 in the
// second byte alone still reads Removed, as does an empty reply. Text keeps every byte, a trailing
// zero included, and turns 0xE9 into the two UTF-8 bytes C3 A9. The ATR is two uppercase hex
// digits and a space per byte, with the trailing space kept.
TEST(AttributeFormats, CardStatusTextAndAtr) {
  bool present = false;
  EXPECT_EQ(FormatCardStatus({0x02, 0, 0, 0}, present), "Inserted");
  EXPECT_TRUE(present);
  EXPECT_EQ(FormatCardStatus({0, 0, 0, 0}, present), "Removed");
  EXPECT_FALSE(present);
  EXPECT_EQ(FormatCardStatus({0x00, 0x01, 0, 0}, present), "Removed");
  EXPECT_EQ(FormatCardStatus({}, present), "Removed");
  EXPECT_EQ(FormatText({'T', 'E', 'L', 0x00}), std::string("TEL\0", 4));
  EXPECT_EQ(FormatText({0xE9}), "\xC3\xA9");
  EXPECT_EQ(FormatAtr({0x3B, 0x02}), "3B 02 ");
}

FakeReply Bytes(AttributeBytes bytes) {
  FakeReply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// The nonzero result makes the query fail; when every query fails, this same code is what
// LastResult holds at the end.
FakeReply Fails() {
  FakeReply reply;
  reply.result = 0x80100016;
  return reply;
}

class AttributeReportTest : public ::testing::Test {
 protected:
  // The first query must pass hCard as its handle, and T=1 selects the nineteen-line layout.
  AttributeReportTest() {
    card.hCard = 0x99;
    card.ProtocolName = "T=1 ";
    card.ActiveProtocol = pcsc::kProtocolT1;
    // Every query answers 4000 unless queued otherwise; the card status answers "Inserted".
    pcsc.SetDefault("GetAttrib", Bytes({0xA0, 0x0F, 0x00, 0x00}));
  }

  // The answers, in row order, for rows 1 to 10, and the ATR's when a card is reported.
  void QueueReaderRows(FakeReply status = Bytes({0x02, 0, 0, 0})) {
    // Rows 1 to 4 get distinct bytes so that each formatter shows in the output; rows 5 to 9
    // answer 4000 like the default.
    pcsc.Queue("GetAttrib", Bytes({'T', 'E', 'L', 'V', 'A', 'R'}));
    pcsc.Queue("GetAttrib", Bytes({'V', 'R'}));
    pcsc.Queue("GetAttrib", Bytes({0x03, 0x00, 0x02, 0x01}));
    pcsc.Queue("GetAttrib", Bytes({0x00, 0x00, 0x20, 0x00}));
    for (int i = 0; i < 5; ++i) pcsc.Queue("GetAttrib", Bytes({0xA0, 0x0F, 0x00, 0x00}));
    pcsc.Queue("GetAttrib", status);
    // The ATR is queued only when the status would read Inserted: success, at least one byte, and
    // a nonzero first byte. In every other case the report stops after the status row, and a
    // queued ATR would be left over for a later query.
    if (status.result == 0 && !status.bytes.empty() && status.bytes[0] != 0) {
      pcsc.Queue("GetAttrib", Bytes({0x3B, 0x86}));
    }
  }

  // Splits the view's text on CR LF. A tail without CR LF would be dropped silently by the loop,
  // so the check that start reached the end catches a last line missing its terminator. An empty
  // text gives no lines and passes.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = view.messageText;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
  }

  // Collects the first recorded argument of each fake call, in order. Every call in these tests is
  // a GetAttrib, so this is the list of attribute tags queried.
  std::vector<std::uint32_t> Tags() const {
    std::vector<std::uint32_t> tags;
    for (const auto& call : pcsc.calls) tags.push_back(call.a);
    return tags;
  }

  FakePcsc pcsc;
  Module1 card;
  RecordingReaderView view;
};

// The first successful row replaces "previous report"; that text has no CR LF, so had it stayed it
// would have failed the line split. There are nineteen lines but eighteen tags, because the
// Protocol row comes from card.ProtocolName and queries nothing. ReportText holds only the last
// line written. The first query passes handle 0x99 and a buffer length of 255.
TEST_F(AttributeReportTest, AT1ConnectionWritesNineteenLines) {
  view.messageText = "previous report";
  QueueReaderRows();
  GetAttributes(pcsc, card, view);
  EXPECT_THAT(
      Lines(),
      ElementsAre("VendorName    : TELVAR", "IFD Type          : VR", "IFD Version      : 1.2.3",
                  "Channel  ID      : USB,200000", "Default clock    :  4000",
                  "Def. data rate   :  4000", "Max Clock        :  4000", "Max Data rate  :  4000",
                  "Max IFSD         :  4000", "Card status       : Inserted",
                  "ATR                 : 3B 86 ", "Protocol           : T=1 ",
                  "Current Clock   :  4000", "Current F          :  4000",
                  "Current D          :  4000", "Current N          :  4000",
                  "Current CWT    :  4000", "Current BWT    :  4000", "Current IFSC     :  4000"));
  EXPECT_THAT(Tags(), ElementsAre(0x10100, 0x10101, 0x10102, 0x20110, 0x30121, 0x30123, 0x30122,
                                  0x30124, 0x30125, 0x90300, 0x90303, 0x80202, 0x80203, 0x80204,
                                  0x80205, 0x8020A, 0x80209, 0x80207));
  EXPECT_EQ(card.ReportText, "Current IFSC     :  4000\r\n");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(pcsc.calls[0].handle, 0x99u);
  EXPECT_EQ(pcsc.calls[0].length, 255u);
}

// T=0 gives seventeen lines: Current W follows Current N, and the CWT, BWT and IFSC rows of T=1
// are left out. So the tag of the last query differs as well.
TEST_F(AttributeReportTest, AT0ConnectionWritesSeventeenLinesEndingWithW) {
  card.ActiveProtocol = pcsc::kProtocolT0;
  card.ProtocolName = "T=0 ";
  QueueReaderRows();
  GetAttributes(pcsc, card, view);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[11], "Protocol           : T=0 ");
  EXPECT_EQ(lines[15], "Current N          :  4000");
  EXPECT_EQ(lines[16], "Current W         :  4000");
  EXPECT_EQ(Tags().back(), 0x80206u);
}

// Four statuses that do not read Inserted: all zero, empty, nonzero second byte only, and a failed
// query. Each round stops after ten queries, with no ATR or current rows. The view's text is never
// cleared between rounds, yet each round yields ten or nine lines, because a successful first row
// replaces the area. A failed status writes no row and shows one box instead.
TEST_F(AttributeReportTest, NoCardEndsTheReportAfterTheCardStatus) {
  for (FakeReply status : {Bytes({0, 0, 0, 0}), Bytes({}), Bytes({0x00, 0x01, 0, 0}), Fails()}) {
    pcsc.calls.clear();
    view.messages.clear();
    QueueReaderRows(status);
    GetAttributes(pcsc, card, view);
    EXPECT_EQ(pcsc.calls.size(), 10u);
    if (status.result == 0) {
      EXPECT_EQ(Lines().size(), 10u);
      EXPECT_EQ(Lines().back(), "Card status       : Removed");
      EXPECT_TRUE(view.messages.empty());
    } else {
      EXPECT_EQ(Lines().size(), 9u);
      EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Failed to get Card Status"});
    }
  }
}

// A failing first row shows a box and leaves "kept" in place, so the eighteen remaining rows are
// appended after it rather than replacing it. LastResult ends at zero after the later successful
// queries. This differs from the all-failing test below, where it keeps the failure code.
TEST_F(AttributeReportTest, AFailingFirstRowLeavesTheAreaAndTheRestIsAppended) {
  view.messageText = "kept\r\n";
  pcsc.Queue("GetAttrib", Fails());
  GetAttributes(pcsc, card, view);
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Failed to get Vendor Name"});
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u + 18u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1].substr(0, 20), "IFD Type          : ");
  EXPECT_EQ(card.LastResult, 0u);
}

// Nine one-byte rows come first, then a status of 0x02 so the card reads Inserted, then a failing
// ATR. The ATR line is missing, so eighteen lines remain and Protocol moves up to index 10. The
// current rows answer from the default.
TEST_F(AttributeReportTest, AFailingAtrStillGivesTheProtocolAndTheCurrentRows) {
  for (int i = 0; i < 9; ++i) pcsc.Queue("GetAttrib", Bytes({0x01}));
  pcsc.Queue("GetAttrib", Bytes({0x02}));
  pcsc.Queue("GetAttrib", Fails());
  GetAttributes(pcsc, card, view);
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Failed to get ATR"});
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[10], "Protocol           : T=1 ");
}

// With no card handle and every query failing, each of the ten reader rows shows its own box, and
// the failing status stops the report. The area is never written at all (zero writes, not merely
// unchanged text), and LastResult keeps the failure code.
TEST_F(AttributeReportTest, WithoutAConnectionTenBoxesAndTheAreaUntouched) {
  card.hCard = 0;
  view.messageText = "connect report";
  pcsc.SetDefault("GetAttrib", Fails());
  GetAttributes(pcsc, card, view);
  EXPECT_THAT(view.MessageTexts(),
              ElementsAre("Failed to get Vendor Name", "Failed to get IFD Type",
                          "Failed to get IFD Version", "Failed to get channel ID",
                          "Failed to get Default Clock", "Failed to get Default Data rate",
                          "Failed to get Max Clock", "Failed to get Max Data rate",
                          "Failed to get Max IFSD", "Failed to get Card Status"));
  EXPECT_EQ(view.messageText, "connect report");
  EXPECT_EQ(view.messageTextWrites, 0);
  EXPECT_EQ(card.LastResult, 0x80100016u);
}

// The first run fails the seven T=1 current rows after a successful ATR. The queue is empty
// afterwards, so the second run at T=0 lines its fresh rows up with five failures, the last being
// W.
TEST_F(AttributeReportTest, EveryCurrentRowHasItsFailureText) {
  QueueReaderRows();
  for (int i = 0; i < 7; ++i) pcsc.Queue("GetAttrib", Fails());
  GetAttributes(pcsc, card, view);
  EXPECT_THAT(view.MessageTexts(),
              ElementsAre("Failed to get Current Clock rate",
                          "Failed to get Current Clock rate conversion factor",
                          "Failed to get Current baud rate conversion factor",
                          "Failed to get Current extragaurd time", "Failed to get Current CWT",
                          "Failed to get Current BWT", "Failed to get Current IFSC"));
  card.ActiveProtocol = pcsc::kProtocolT0;
  view.messages.clear();
  QueueReaderRows();
  for (int i = 0; i < 5; ++i) pcsc.Queue("GetAttrib", Fails());
  GetAttributes(pcsc, card, view);
  EXPECT_EQ(view.MessageTexts().back(), "Failed to get Current W");
}

// Bytes 0 to 3 read as a little-endian 32-bit value in hex. SMCLIB shows its first hex digit, a
// dot, then at most the next two: 0x1234 gives 1.23, 0x80000001 gives 8.00, and 0x5 gives "5."
// with nothing after. Driver bytes 4 and 5 print in decimal, with the minor zero-padded below ten
// (1.05, but 1.100). Firmware bytes 6 and 7 print in hex, with the minor padded only when its
// value is below ten: 9 gives 09, 10 gives A, 11 gives B.
TEST(VersionReport, PadsAndCutsAsSpecified) {
  struct Case {
    std::vector<std::uint8_t> record;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0x50, 0x01, 0, 0, 1, 5, 2, 3}, "SMCLIB: V1.50\r\nDriver: V1.05\r\nFirmware: V2.03"},
      {{0x50, 0x01, 0, 0, 7, 12, 2, 0x0B}, "SMCLIB: V1.50\r\nDriver: V7.12\r\nFirmware: V2.B"},
      {{0x34, 0x12, 0, 0, 1, 100, 2, 9}, "SMCLIB: V1.23\r\nDriver: V1.100\r\nFirmware: V2.09"},
      {{0x05, 0, 0, 0, 1, 7, 0x1A, 0x1A}, "SMCLIB: V5.\r\nDriver: V1.07\r\nFirmware: V1A.1A"},
      {{0xA4, 0x01, 0, 0, 0, 0, 0, 0}, "SMCLIB: V1.A4\r\nDriver: V0.00\r\nFirmware: V0.00"},
      {{0x01, 0, 0, 0x80, 0, 10, 0, 10}, "SMCLIB: V8.00\r\nDriver: V0.10\r\nFirmware: V0.A"},
  };
  for (Case c : cases) {
    // Each record is zero-filled to twenty bytes, the length GetVersion asks the control call for.
    c.record.resize(20, 0);
    EXPECT_EQ(VersionReportText(c.record.data()), c.text);
  }
}

// The control call takes the card handle and the vendor code, sends no bytes and asks for twenty.
// The formatted text replaces the area and becomes ReportText. A later failure shows one box with
// the code in hex, keeps the previous text and stores the code in LastResult.
TEST(VersionReport, SendsTheVendorRequestAndReplacesTheArea) {
  FakePcsc pcsc;
  Module1 card;
  card.hCard = 0x31;
  RecordingReaderView view;
  view.messageText = "old";
  FakeReply answer;
  answer.bytes = {0x50, 0x01, 0, 0, 1, 5, 2, 3};  // shorter than 8: the rest stays zero
  pcsc.Queue("Control", answer);
  GetVersion(pcsc, card, view);
  const auto& call = pcsc.Last("Control");
  EXPECT_EQ(call.handle, 0x31u);
  EXPECT_EQ(call.a, pcsc::VendorVersionControlCode());
  EXPECT_TRUE(call.bytes.empty());
  EXPECT_EQ(call.length, 20u);
  EXPECT_EQ(view.messageText, "SMCLIB: V1.50\r\nDriver: V1.05\r\nFirmware: V2.03");
  EXPECT_EQ(card.ReportText, view.messageText);

  FakeReply failure;
  failure.result = 0x80100069;
  pcsc.Queue("Control", failure);
  GetVersion(pcsc, card, view);
  EXPECT_EQ(view.MessageTexts(),
            std::vector<std::string>{"SCardControl failed with  : 80100069 Internal Error"});
  EXPECT_EQ(view.messageText, "SMCLIB: V1.50\r\nDriver: V1.05\r\nFirmware: V2.03");
  EXPECT_EQ(card.LastResult, 0x80100069u);
}

}  // namespace
}  // namespace telvar
