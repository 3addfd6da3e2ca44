// SystemPcsc's Windows branch, end to end against the scripted winscard.dll beside this program
// (ScriptedWinscard.cpp): reader names through the ANSI code page, the single-byte calls, the
// send headers, the vendor control code and the reader states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "tests/windows/ScriptedWinscard.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;

// A byte above 0x7F in a reader name, and the character it is in each ANSI code page checked.
struct CodePageCase {
  UINT codePage;
  const char* utf8;  // the character of byte 0xE9 in that code page, in UTF-8
};
constexpr CodePageCase kCodePages[] = {
    {1252, "\xC3\xA9"},  // U+00E9 LATIN SMALL LETTER E WITH ACUTE
    {1251, "\xD0\xB9"},  // U+0439 CYRILLIC SMALL LETTER SHORT I
};
constexpr char kAnsiReaders[] = "Lecteur \xE9 0\0Reader 1\0";  // as WinSCard lists them

template <typename Function>
Function Scripted(const char* name) {
  const HMODULE winscard = GetModuleHandleA("winscard.dll");
  if (winscard == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(winscard, name)));
}

class WindowsPcsc : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ = Scripted<TelvarWinscardResetFn>("TelvarWinscardReset");
    setReaders_ = Scripted<TelvarWinscardSetReadersFn>("TelvarWinscardSetReaders");
    setCard_ = Scripted<TelvarWinscardSetCardFn>("TelvarWinscardSetCard");
    journal_ = Scripted<TelvarWinscardJournalFn>("TelvarWinscardJournal");
    ASSERT_TRUE(reset_ && setReaders_ && setCard_ && journal_)
        << "the scripted winscard.dll is not the one loaded (WINEDLLOVERRIDES=winscard=n)";
    reset_();
    setReaders_(kAnsiReaders, sizeof kAnsiReaders);
    ASSERT_EQ(pcsc_.EstablishContext(pcsc::kScopeUser, context_), SCARD_S_SUCCESS);
  }
  void TearDown() override {
    if (context_ != 0) pcsc_.ReleaseContext(context_);
  }

  std::string Journal() const {
    std::string text(journal_(nullptr, 0) + 1, '\0');
    text.resize(journal_(text.data(), static_cast<DWORD>(text.size())));
    return text;
  }
  PcscHandle Connect(std::uint32_t protocols) {
    PcscHandle card = 0;
    std::uint32_t active = 0;
    EXPECT_EQ(pcsc_.Connect(context_, "Reader 1", pcsc::kShareShared, protocols, card, active),
              SCARD_S_SUCCESS);
    return card;
  }

  TelvarWinscardResetFn reset_ = nullptr;
  TelvarWinscardSetReadersFn setReaders_ = nullptr;
  TelvarWinscardSetCardFn setCard_ = nullptr;
  TelvarWinscardJournalFn journal_ = nullptr;
  SystemPcsc pcsc_;
  PcscHandle context_ = 0;
};

// An environment variable's value, or nothing. Windows' own call: MSVC deprecates the C
// library's getenv (C4996), which /WX makes an error.
std::string EnvironmentValue(const char* name) {
  char value[32];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The check runs this program once per code page, naming it in TELVAR_EXPECT_ACP so that a
// prefix that fell back to another code page fails instead of passing on the wrong one.
TEST_F(WindowsPcsc, ReaderNamesArriveAsUtf8AndGoBackAsTheSameAnsiBytes) {
  const UINT codePage = GetACP();
  const std::string expected = EnvironmentValue("TELVAR_EXPECT_ACP");
  if (!expected.empty()) {
    ASSERT_EQ(codePage, static_cast<UINT>(std::stoul(expected)));
  }
  const CodePageCase* row = nullptr;
  for (const CodePageCase& c : kCodePages) {
    if (c.codePage == codePage) row = &c;
  }
  if (row == nullptr) GTEST_SKIP() << "ANSI code page " << codePage << " is not one of the table";
  const std::string utf8Name = std::string("Lecteur ") + row->utf8 + " 0";

  std::string list;
  std::uint32_t listLength = 0;
  ASSERT_EQ(pcsc_.ListReaders(context_, list, listLength), SCARD_S_SUCCESS);
  EXPECT_EQ(list, utf8Name + std::string("\0Reader 1\0\0", 11));  // with both terminators

  PcscHandle card = 0;
  std::uint32_t active = 0;
  ASSERT_EQ(
      pcsc_.Connect(context_, utf8Name, pcsc::kShareShared, pcsc::kProtocolT0OrT1, card, active),
      SCARD_S_SUCCESS);
  std::vector<ReaderStateQuery> queries(1);
  queries[0].reader = utf8Name;
  ASSERT_EQ(pcsc_.GetStatusChange(context_, 0, queries), SCARD_S_SUCCESS);

  const std::string journal = Journal();
  EXPECT_THAT(journal, HasSubstr("SCardConnectA reader=Lecteur \xE9 0 share=0x2 protocols=0x3\n"));
  EXPECT_THAT(journal, HasSubstr("SCardGetStatusChangeA timeout=0x0 reader=Lecteur \xE9 0 "));
}

TEST_F(WindowsPcsc, TransmitSendsTheDllsOwnProtocolHeader) {
  const struct {
    std::uint32_t protocol;
    const char* header;
  } kCases[] = {{pcsc::kProtocolT0, "T0"}, {pcsc::kProtocolT1, "T1"}, {pcsc::kProtocolRaw, "RAW"}};
  const PcscHandle card = Connect(pcsc::kProtocolT0OrT1);
  const std::uint8_t command[] = {0x80, 0xCA, 0x9F, 0x7F, 0x00};
  for (const auto& c : kCases) {
    std::uint8_t response[16] = {};
    std::uint32_t length = sizeof response;
    ASSERT_EQ(pcsc_.Transmit(card, c.protocol, command, sizeof command, response, length),
              SCARD_S_SUCCESS);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(response[0], 0x90);
    EXPECT_THAT(Journal(),
                HasSubstr(std::string("SCardTransmit header=") + c.header + " length=0x5\n"));
    reset_();
    setReaders_(kAnsiReaders, sizeof kAnsiReaders);
  }
}

TEST_F(WindowsPcsc, TheVendorVersionRequestUsesTheWindowsControlCode) {
  EXPECT_EQ(pcsc::VendorVersionControlCode(), 0x00312004u);
  const PcscHandle card = Connect(pcsc::kProtocolT0);
  std::uint8_t version[32] = {};
  std::uint32_t returned = 0;
  ASSERT_EQ(pcsc_.Control(card, pcsc::VendorVersionControlCode(), nullptr, 0, version,
                          sizeof version, returned),
            SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(version), returned), "TELVAR 1.0");
  EXPECT_THAT(Journal(), HasSubstr("SCardControl code=0x312004 in=0x0\n"));
}

TEST_F(WindowsPcsc, ReaderStatesPassThroughUnchanged) {
  // A 33-byte ATR, the longest there is: it must come back whole.
  std::vector<BYTE> atr(33);
  for (std::size_t i = 0; i < atr.size(); ++i) atr[i] = static_cast<BYTE>(0x3B + i);
  const PcscHandle card = Connect(pcsc::kProtocolT0);
  const struct {
    DWORD state;
    DWORD protocol;
  } kCases[] = {
      {SCARD_ABSENT, SCARD_PROTOCOL_UNDEFINED},     {SCARD_PRESENT, SCARD_PROTOCOL_UNDEFINED},
      {SCARD_SWALLOWED, SCARD_PROTOCOL_UNDEFINED},  {SCARD_POWERED, SCARD_PROTOCOL_UNDEFINED},
      {SCARD_NEGOTIABLE, SCARD_PROTOCOL_UNDEFINED}, {SCARD_NEGOTIABLE, SCARD_PROTOCOL_T1},
      {SCARD_SPECIFIC, SCARD_PROTOCOL_T0},          {SCARD_SPECIFIC, SCARD_PROTOCOL_RAW},
  };
  for (const auto& c : kCases) {
    setCard_(c.state, c.protocol, SCARD_STATE_PRESENT | SCARD_STATE_INUSE | SCARD_STATE_CHANGED,
             atr.data(), static_cast<DWORD>(atr.size()));
    std::uint32_t state = 0, protocol = 0;
    std::uint8_t bytes[40] = {};
    std::uint32_t length = sizeof bytes;
    ASSERT_EQ(pcsc_.Status(card, state, protocol, bytes, length), SCARD_S_SUCCESS);
    EXPECT_EQ(state, c.state) << "state " << c.state << ", protocol " << c.protocol;
    EXPECT_EQ(protocol, c.protocol == SCARD_PROTOCOL_RAW ? pcsc::kProtocolRaw : c.protocol);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + length), atr);
  }

  std::vector<ReaderStateQuery> queries(1);
  queries[0].reader = "Reader 1";
  queries[0].currentState = SCARD_STATE_EMPTY;
  ASSERT_EQ(pcsc_.GetStatusChange(context_, 250, queries), SCARD_S_SUCCESS);
  EXPECT_EQ(
      queries[0].eventState,
      static_cast<std::uint32_t>(SCARD_STATE_PRESENT | SCARD_STATE_INUSE | SCARD_STATE_CHANGED));
  EXPECT_EQ(std::vector<BYTE>(queries[0].atr.begin(), queries[0].atr.end()), atr);
  EXPECT_THAT(Journal(), HasSubstr("reader=Reader 1 current=0x10\n"));
}

}  // namespace
}  // namespace telvar
