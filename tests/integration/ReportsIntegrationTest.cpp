// The reader reports against the virtual readers in a private pcscd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/SystemPcsc.h"
#include "readers/Reports.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::PrivatePcscd;

// Every test gets a fresh private pcscd, started by the `daemon` member and checked in SetUp.
class ReportsIntegration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.Running()); }

  // A failed `ASSERT_EQ` in this helper returns only from the helper. The calling test goes on
  // unless it checks for fatal failures.
  void Connect(int reader) {
    view.readerBoxText = PrivatePcscd::ReaderName(reader);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u);
  }

  // Connects to `reader`, runs the attribute report and returns the message area's text.
  std::string Report(int reader) {
    Connect(reader);
    GetAttributes(pcsc, card, view);
    return view.messageText;
  }

  PrivatePcscd daemon;
  SystemPcsc pcsc;
  Module1 card;
  testing::RecordingReaderView view;
};

// The lines shared by both readers' reports, ending at the card status. The protocol-specific
// lines follow.
const char kReaderPart[] =
    "VendorName    : TELVAR\r\n"
    "IFD Type          : Virtual Reader\r\n"
    "IFD Version      : 1.2.3\r\n"
    "Channel  ID      : USB,200000\r\n"
    "Default clock    :  3580\r\n"
    "Def. data rate   :  9600\r\n"
    "Max Clock        :  8000\r\n"
    "Max Data rate  :  344086\r\n"
    "Max IFSD         :  254\r\n"
    "Card status       : Inserted\r\n";

TEST_F(ReportsIntegration, TheFullReportOnTheT1Reader) {
  // The T=1 reader's report ends with CWT, BWT and IFSC. The T=0 reader's report ends with W
  // instead.
  EXPECT_EQ(Report(1), std::string(kReaderPart) +
                           "ATR                 : 3B 86 01 54 45 4C 56 41 52 9F \r\n"
                           "Protocol           : T=1 \r\n"
                           "Current Clock   :  3580\r\n"
                           "Current F          :  372\r\n"
                           "Current D          :  1\r\n"
                           "Current N          :  0\r\n"
                           "Current CWT    :  13\r\n"
                           "Current BWT    :  4\r\n"
                           "Current IFSC     :  32\r\n");
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(ReportsIntegration, TheFullReportOnTheT0Reader) {
  EXPECT_EQ(Report(0), std::string(kReaderPart) +
                           "ATR                 : 3B 06 54 45 4C 56 41 52 \r\n"
                           "Protocol           : T=0 \r\n"
                           "Current Clock   :  3580\r\n"
                           "Current F          :  372\r\n"
                           "Current D          :  1\r\n"
                           "Current N          :  0\r\n"
                           "Current W         :  10\r\n");
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(ReportsIntegration, TheVersionReport) {
  Connect(0);
  GetVersion(pcsc, card, view);
  EXPECT_EQ(view.messageText, "SMCLIB: V1.50\r\nDriver: V1.05\r\nFirmware: V2.03");
}

TEST_F(ReportsIntegration, FaultsShowTheirBoxesAndOddAnswers) {
  // Three faults on reader 1. IFD Type fails, so it is shown as a box and left out of the report.
  // The version reads "05 00 0C" and shows as "C.5". The clock reads "01 02 03", which as a
  // little-endian number is 0x030201, or 197121.
  ASSERT_TRUE(daemon.Fault(1, "attr 10101 fail"));
  ASSERT_TRUE(daemon.Fault(1, "attr 30121 \"01 02 03\""));
  ASSERT_TRUE(daemon.Fault(1, "attr 10102 \"05 00 0C\""));
  const std::string report = Report(1);
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Failed to get IFD Type"});
  EXPECT_NE(report.find("IFD Version      : C.5\r\n"), std::string::npos);
  EXPECT_NE(report.find("Default clock    :  197121\r\n"), std::string::npos);
  EXPECT_EQ(report.find("IFD Type"), std::string::npos);

  // With control failing, the version report shows one box ending in " Internal Error". It leaves
  // the earlier attribute report in the message area.
  ASSERT_TRUE(daemon.Fault(1, "control fail"));
  view.messages.clear();
  GetVersion(pcsc, card, view);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_THAT(view.messages[0].text, ::testing::StartsWith("SCardControl failed with  : 8010"));
  EXPECT_THAT(view.messages[0].text, ::testing::EndsWith(" Internal Error"));
  EXPECT_EQ(view.messageText, report) << "the message area keeps the attribute report";
}

// The card is pulled after connecting, so the report stops at the card status and no Protocol line
// appears.
TEST_F(ReportsIntegration, ARemovedCardEndsTheReportAfterTheCardStatus) {
  Connect(1);
  ASSERT_TRUE(daemon.Fault(1, "remove"));
  GetAttributes(pcsc, card, view);
  EXPECT_EQ(view.messageText.find("Protocol"), std::string::npos);
}

}  // namespace
}  // namespace telvar
