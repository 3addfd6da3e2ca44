// telvar-tool's logic over the scripted Pcsc: the command line, the bytes each sub-command
// sends, the exit status for each kind of answer, and PINs that never reach the output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "card/PcscConstants.h"
#include "tests/support/FakePcsc.h"
#include "tool/TelvarTool.h"

namespace telvar {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using ::testing::HasSubstr;
using testing::Hex;
using ::testing::Not;

// Queued for one call, this makes that PC/SC function fail with the given code and no data.
FakeReply Failing(PcscResult code) {
  FakeReply reply;
  reply.result = code;
  return reply;
}

// Hands out the queued secrets in order and records each prompt. When the queue runs out it
// returns nullopt, which the tool sees as standard input ending.
class ListedSecrets : public tool::SecretInput {
 public:
  std::optional<std::string> Read(const std::string& prompt) override {
    // The prompt is recorded even when no secret is left to give.
    prompts.push_back(prompt);
    if (secrets.empty()) return std::nullopt;
    std::string secret = secrets.front();
    secrets.pop_front();
    return secret;
  }
  std::deque<std::string> secrets;
  std::vector<std::string> prompts;
};

class TelvarTool : public ::testing::Test {
 protected:
  // Every test starts with two readers and a Connect that reports T1. Queue can override a single
  // call.
  TelvarTool() {
    FakeReply readers;
    // The explicit length keeps the NULs that separate the names, where a plain C-string
    // constructor would stop at the first one.
    readers.text = std::string("Reader A 00 00\0Reader B 01 00\0\0", 32);
    pcsc.SetDefault("ListReaders", readers);
    FakeReply connected;
    connected.value = pcsc::kProtocolT1;
    pcsc.SetDefault("Connect", connected);
  }

  // Both streams are cleared, so each check sees only this run's output. pcsc.calls is not
  // cleared, so Count adds up over runs unless a test clears it.
  int Run(std::vector<std::string> arguments) {
    out.str("");
    err.str("");
    tool::Streams streams{out, err, secrets};
    return tool::RunTelvarTool(pcsc, arguments, streams);
  }

  // The bytes of every Transmit call, in the order they were sent.
  std::vector<std::vector<std::uint8_t>> Sent() const {
    std::vector<std::vector<std::uint8_t>> sent;
    for (const auto& call : pcsc.calls) {
      if (call.function == "Transmit") sent.push_back(call.bytes);
    }
    return sent;
  }

  static std::string Temporary(const std::string& name) {
    return ::testing::TempDir() + "telvar-tool-test-" + name;
  }

  // A missing file reads as an empty string.
  static std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  FakePcsc pcsc;
  ListedSecrets secrets;
  std::ostringstream out;
  std::ostringstream err;
};

// Each row must fail before any PC/SC call. The offset rows check against 9F03's 64 bytes: offset
// 64 is past the end, and 60 plus 5 overruns it.
TEST_F(TelvarTool, UsageErrorsExitWithTwoAndTouchNoService) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } rows[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"--bogus", "readers"}, "unknown option --bogus"},
      {{"read"}, "wrong number of operands for \"read\""},
      {{"readers", "extra"}, "wrong number of operands"},
      {{"read", "9F05"}, "\"9F05\" is not one of the card's files"},
      {{"read", "3F00"}, "is not one of the card's files"},
      {{"read", "9F03", "--offset", "64"}, "--offset 64 is past the end of 9F 03 (64 bytes)"},
      {{"read", "9F03", "--offset", "60", "--length", "5"}, "--length 5 from offset 60"},
      {{"read", "9F03", "--length", "0"}, "--length 0"},
      {{"read", "9F03", "--length", "ten"}, "--length takes a number"},
      {{"read", "9F03", "--reader"}, "--reader needs a value"},
      {{"verify", "chv3"}, "\"chv3\" is neither chv1 nor chv2"},
      {{"send", "EE", "B0", "0G"}, "Column 8: 'G' is not a hex digit."},
      {{"send"}, "wrong number of operands"},
      {{"run", "/nonexistent/script"}, "/nonexistent/script cannot be read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    // Clearing here makes the empty check at the end cover this row alone.
    pcsc.calls.clear();
    EXPECT_EQ(Run(row.arguments), tool::kExitUsage);
    EXPECT_THAT(err.str(), HasSubstr(row.message));
    EXPECT_THAT(err.str(), HasSubstr("Try 'telvar-tool --help'."));
    EXPECT_TRUE(pcsc.calls.empty());
  }
  // --help is not a usage error. Its text goes to standard output.
  EXPECT_EQ(Run({"--help"}), tool::kExitSuccess);
  EXPECT_THAT(out.str(), HasSubstr("Usage: telvar-tool"));
  EXPECT_THAT(out.str(), HasSubstr("Exit status"));
}

TEST_F(TelvarTool, CardFilesAreWrittenEitherWay) {
  // Accepts 9F plus two hex digits, with a space or lowercase allowed. Other digit counts and
  // indexes that are not card files give nullopt.
  EXPECT_EQ(tool::ParseCardFile("9F00"), 0);
  EXPECT_EQ(tool::ParseCardFile("9f 04"), 4);
  EXPECT_EQ(tool::ParseCardFile("9F 02"), 2);
  EXPECT_EQ(tool::ParseCardFile("9F0"), std::nullopt);
  EXPECT_EQ(tool::ParseCardFile("9F000"), std::nullopt);
  EXPECT_EQ(tool::ParseCardFile("9F0A"), std::nullopt);
}

TEST_F(TelvarTool, ReadersAreListedAndPcscFailuresExitWithThree) {
  EXPECT_EQ(Run({"readers"}), tool::kExitSuccess);
  // The listed names are split at their NULs and printed one per line.
  EXPECT_EQ(out.str(), "Reader A 00 00\nReader B 01 00\n");

  // A failure that stops the service exits with kExitPcsc, not with the usage status.
  pcsc.Queue("EstablishContext", Failing(pcsc::kNoService));
  EXPECT_EQ(Run({"readers"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("the PC/SC service is not available"));

  // With no readers the tool never tries to connect.
  pcsc.Queue("ListReaders", Failing(pcsc::kNoReadersAvailable));
  EXPECT_EQ(Run({"atr"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("no reader is connected"));
  EXPECT_EQ(pcsc.Count("Connect"), 0);

  // A successful reply with an empty list counts as no reader. Once the queued replies are used
  // up, the default list works again.
  pcsc.Queue("ListReaders", testing::FakeReply{});  // a service that lists an empty list
  EXPECT_EQ(Run({"--reader", "Reader", "atr"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("no reader is connected"));
  pcsc.Queue("ListReaders", testing::FakeReply{});
  EXPECT_EQ(Run({"read", "9F00"}), tool::kExitPcsc);
  EXPECT_EQ(Run({"readers"}), tool::kExitSuccess);
  EXPECT_EQ(pcsc.Count("Connect"), 0);

  // A failed connect stops the run before anything is sent.
  pcsc.Queue("Connect", Failing(0x8010000C));  // SCARD_E_NO_SMARTCARD
  EXPECT_EQ(Run({"send", "EEB00000 01"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("connecting to \"Reader A 00 00\" failed"));
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
}

TEST_F(TelvarTool, TheReaderIsTheFirstWhoseNameStartsWithTheOption) {
  // "Reader B" matches by prefix. Transmit must use the protocol that Connect reported.
  pcsc.Queue("Transmit", Answer("90 00"));
  EXPECT_EQ(Run({"--reader", "Reader B", "send", "EE A4 00 00 02 9F 00"}), tool::kExitSuccess);
  EXPECT_EQ(pcsc.Last("Connect").text, "Reader B 01 00");
  EXPECT_EQ(pcsc.Last("Transmit").a, pcsc::kProtocolT1);
  // Everything opened is closed again.
  EXPECT_EQ(pcsc.Count("Disconnect"), 1);
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 1);

  // The --reader=value form works too. When no name matches, the error lists the names, each
  // indented by two spaces.
  EXPECT_EQ(Run({"--reader=Reader C", "atr"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("no reader's name starts with \"Reader C\""));
  EXPECT_THAT(err.str(), HasSubstr("  Reader B 01 00\n"));
}

TEST_F(TelvarTool, SendShowsTheAnswerAndItsWordsAndExitsByThem) {
  // Separate operands are joined into one command. The data goes to standard output, then the
  // status words with their description.
  pcsc.Queue("Transmit", Answer("36 32 30 90 00"));
  EXPECT_EQ(Run({"send", "EE", "B0", "00", "00", "03"}), tool::kExitSuccess);
  EXPECT_THAT(Sent(), ElementsAre(Hex("EE B0 00 00 03")));
  EXPECT_EQ(out.str(), "36 32 30\n90 00 (Normal processing)\n");

  // Any status other than 90 00 goes to standard error and sets kExitCardAnswer, leaving standard
  // output empty.
  pcsc.Queue("Transmit", Answer("6D 00"));
  EXPECT_EQ(Run({"send", "EE770000"}), tool::kExitCardAnswer);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "6D 00 (Instruction not supported)\n");

  // A one-byte answer has no room for status words and also counts as a card answer error.
  pcsc.Queue("Transmit", Answer("90"));
  EXPECT_EQ(Run({"send", "EE770000"}), tool::kExitCardAnswer);
  EXPECT_THAT(err.str(), HasSubstr("answer of 1 bytes holds no status words"));

  // A failed Transmit is a PC/SC failure, not a card answer.
  pcsc.Queue("Transmit", Answer(std::vector<std::uint8_t>{}, pcsc::kRemovedCard));
  EXPECT_EQ(Run({"send", "EE770000"}), tool::kExitPcsc);
  EXPECT_THAT(err.str(), HasSubstr("sending the command failed"));
}

// Each row pairs the secrets given with the exact bytes sent and the prompts shown. " 2906 " shows
// that surrounding spaces are trimmed, and the bytes must match "2906". Unblock uses P2 00 for CHV
// 1 and 02 for CHV 2.
TEST_F(TelvarTool, PinCommandsSendThePanelsBlocksAndNeverShowThePins) {
  const struct {
    std::vector<std::string> arguments;
    std::deque<std::string> secrets;
    const char* sent;
    std::vector<std::string> prompts;
  } rows[] = {
      {{"verify", "chv1"}, {"8059"}, "EE 20 00 01 08 38 30 35 39 FF FF FF FF", {"PIN of CHV 1: "}},
      {{"verify", "chv2"},
       {" 2906 "},
       "EE 20 00 02 08 32 39 30 36 FF FF FF FF",
       {"PIN of CHV 2: "}},
      {{"change", "chv2"},
       {"2906", "1234"},
       "EE 24 00 02 10 32 39 30 36 FF FF FF FF 31 32 33 34 FF FF FF FF",
       {"Current PIN of CHV 2: ", "New PIN: "}},
      {{"unblock", "chv1"},
       {"60418295", "8059"},
       "EE 2C 00 00 10 36 30 34 31 38 32 39 35 38 30 35 39 FF FF FF FF",
       {"PUK of CHV 1: ", "New PIN: "}},
      {{"unblock", "chv2"},
       {"60418295", "2906"},
       "EE 2C 00 02 10 36 30 34 31 38 32 39 35 32 39 30 36 FF FF FF FF",
       {"PUK of CHV 2: ", "New PIN: "}},
      {{"enable", "chv1"}, {"8059"}, "EE 28 00 01 08 38 30 35 39 FF FF FF FF", {"PIN of CHV 1: "}},
      {{"disable", "chv1"}, {"8059"}, "EE 26 00 01 08 38 30 35 39 FF FF FF FF", {"PIN of CHV 1: "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    pcsc.calls.clear();
    secrets.secrets = row.secrets;
    secrets.prompts.clear();
    pcsc.Queue("Transmit", Answer("90 00"));
    EXPECT_EQ(Run(row.arguments), tool::kExitSuccess);
    EXPECT_THAT(Sent(), ElementsAre(Hex(row.sent)));
    EXPECT_EQ(secrets.prompts, row.prompts);
    EXPECT_EQ(out.str(), "90 00 (Normal processing)\n");
    // Leading spaces are skipped, so the search looks for the PIN as typed and not for the padded
    // input.
    for (const std::string& secret : row.secrets) {
      EXPECT_THAT(out.str() + err.str(),
                  Not(HasSubstr(secret.substr(secret.find_first_not_of(' ')))));
    }
  }

  // A wrong PIN shows the card's words with their description on standard error.
  secrets.secrets = {"1111"};
  pcsc.Queue("Transmit", Answer("98 04"));
  EXPECT_EQ(Run({"verify", "chv1"}), tool::kExitCardAnswer);
  EXPECT_EQ(err.str(), "98 04 (Wrong PIN or PUK (one try less))\n");

  // The input ends before the second secret: nothing goes to the card.
  pcsc.calls.clear();
  secrets.secrets = {"2906"};
  // Running out of input is a usage error, not a card failure.
  EXPECT_EQ(Run({"change", "chv2"}), tool::kExitUsage);
  EXPECT_THAT(err.str(), HasSubstr("standard input ended before every PIN was given"));
  EXPECT_EQ(pcsc.Count("Transmit"), 0);
}

// 252 bytes from 0x100 go out as a 250-byte chunk at 0x100 and a 2-byte chunk at 0x1FA. Each chunk
// is sent with its own select inside its own transaction.
TEST_F(TelvarTool, APartIsReadChunkByChunkEachWithItsSelectInATransaction) {
  std::vector<std::uint8_t> chunk(250, 0x41);
  chunk.push_back(0x90);
  chunk.push_back(0x00);
  for (const FakeReply& reply :
       {Answer("90 00"), Answer(chunk), Answer("90 00"), Answer("42 43 90 00")}) {
    pcsc.Queue("Transmit", reply);
  }
  // "0x100" is taken as hex, so the summary reports offset 256.
  EXPECT_EQ(Run({"read", "9F 04", "--offset", "0x100", "--length", "252"}), tool::kExitSuccess);
  EXPECT_THAT(Sent(), ElementsAre(Hex("EE A4 00 00 02 9F 04"), Hex("EE B0 01 00 FA"),
                                  Hex("EE A4 00 00 02 9F 04"), Hex("EE B0 01 FA 02")));
  EXPECT_THAT(out.str(), HasSubstr("0100  41 41 41"));
  // The dump line at 0x1F0 starts 240 bytes into the read: bytes 240 to 249 are the last ten 'A's,
  // and bytes 250 and 251 are 42 43 from the second chunk.
  EXPECT_THAT(out.str(), HasSubstr("01F0  41 41 41 41 41 41 41 41  41 41 42 43"));
  EXPECT_THAT(err.str(), HasSubstr("Read 252 bytes of 9F 04 from offset 256."));
  EXPECT_EQ(pcsc.Count("BeginTransaction"), 2);
  EXPECT_EQ(pcsc.Count("EndTransaction"), 2);

  // A refused read prints no data, and the error names the card's words.
  pcsc.Queue("Transmit", Answer("90 00"));
  pcsc.Queue("Transmit", Answer("98 04"));
  EXPECT_EQ(Run({"read", "9F01", "--length", "4"}), tool::kExitCardAnswer);
  EXPECT_THAT(err.str(), HasSubstr("the card answered 98 04 (Access condition not fulfilled"));
  EXPECT_EQ(out.str(), "");

  // A failed select is reported as part of selecting the file.
  pcsc.Queue("Transmit", Answer("94 04"));
  EXPECT_EQ(Run({"read", "9F01", "--length", "4"}), tool::kExitCardAnswer);
  EXPECT_THAT(err.str(), HasSubstr("selecting 9F 01: the card answered 94 04"));
}

// Without --length the whole 64 bytes of 9F03 are read in one chunk. -o writes hex text with 16
// bytes per line, so nothing goes to standard output.
TEST_F(TelvarTool, AWholeReadGoesIntoTheOutputFileInItsForm) {
  pcsc.Queue("Transmit", Answer("90 00"));
  std::vector<std::uint8_t> answer(64);
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i);
  answer.push_back(0x90);
  answer.push_back(0x00);
  pcsc.Queue("Transmit", Answer(answer));
  const std::string path = Temporary("9f03.hex");
  EXPECT_EQ(Run({"read", "9F03", "-o", path}), tool::kExitSuccess);
  EXPECT_THAT(Slurp(path), HasSubstr("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11"));
  EXPECT_THAT(err.str(), HasSubstr("Read all 64 bytes of 9F 03"));
  EXPECT_EQ(out.str(), "");
  std::remove(path.c_str());
}

// Each bad restore source is refused as a usage error before any PC/SC call: 65 bytes for a
// 64-byte file, an empty file, or a bad hex digit at column 7.
TEST_F(TelvarTool, RefusedRestoresSendNothing) {
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } rows[] = {
      {"long.bin", std::string(65, 'x'), "more than the 64 bytes of card file 9F 03"},
      {"empty.bin", "", "The file is empty"},
      {"letters.hex", "00 11 ZZ", "Line 1, column 7: 'Z'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Temporary(row.name);
    std::ofstream(path, std::ios::binary) << row.content;
    pcsc.calls.clear();
    EXPECT_EQ(Run({"restore", "9F03", path}), tool::kExitUsage);
    EXPECT_THAT(err.str(), HasSubstr(row.message));
    EXPECT_TRUE(pcsc.calls.empty());
    std::remove(path.c_str());
  }
  // Card Data's checks before a file is opened or read whole.
  const std::string longHex = Temporary("long.hex");
  // 4 * 64 + 4 = 260 bytes, one more than the 259 the message gives as the limit for 9F03's hex
  // text.
  std::ofstream(longHex, std::ios::binary) << std::string(4 * 64 + 4, ' ');
  const struct {
    std::string path;
    const char* message;
  } sources[] = {
      {::testing::TempDir(), "It is a folder, not a file. Nothing was sent."},
      {Temporary("missing.bin"), "There is no such file. Nothing was sent."},
      {longHex, "The file is longer than the 259 bytes that hex text for card file 9F 03"},
  };
  // A folder, a missing path and an oversized file are all refused before the card is contacted.
  for (const auto& source : sources) {
    SCOPED_TRACE(source.path);
    pcsc.calls.clear();
    EXPECT_EQ(Run({"restore", "9F03", source.path}), tool::kExitUsage);
    EXPECT_THAT(err.str(), HasSubstr(source.message));
    EXPECT_TRUE(pcsc.calls.empty());
  }
  std::remove(longHex.c_str());
}

TEST_F(TelvarTool, ScriptsRunStepByStepAndCanStopAtTheFirstError) {
  const std::string path = Temporary("script.txt");
  std::ofstream(path) << "# a comment\nreset\nEE A4 00 00 02 9F 03\nEE B0 00 00 02\n"
                         "EE 20 00 01 08 38 30 35 39 FF FF FF FF\n";
  pcsc.SetDefault("Transmit", Answer("90 00"));
  pcsc.Queue("Transmit", Answer("90 00"));
  pcsc.Queue("Transmit", Answer("6B 00"));
  EXPECT_EQ(Run({"run", path}), tool::kExitCardAnswer);
  // Three transmits: select, read and verify. The reset line is a Reconnect and is not counted.
  EXPECT_EQ(pcsc.Count("Transmit"), 3);
  EXPECT_EQ(pcsc.Last("Reconnect").a, pcsc::kShareShared);
  EXPECT_EQ(out.str(),
            "reset\n> EE A4 00 00 02 9F 03\n90 00 (Normal processing)\n> EE B0 00 00 02\n"
            "> EE 20 00 01 08 ** ** ** ** ** ** ** **\n90 00 (Normal processing)\n");
  EXPECT_THAT(err.str(), HasSubstr("6B 00 (Wrong parameters P1-P2"));

  pcsc.calls.clear();
  pcsc.Queue("Transmit", Answer("94 04"));
  EXPECT_EQ(Run({"--stop-on-error", "run", path}), tool::kExitCardAnswer);
  EXPECT_EQ(pcsc.Count("Transmit"), 1);
  EXPECT_THAT(err.str(), HasSubstr("stopped at line 3"));

  std::ofstream(path) << "EE A4 00 00 02 9F 03\nEE B0 00 0\n";
  pcsc.calls.clear();
  EXPECT_EQ(Run({"run", path}), tool::kExitUsage);
  EXPECT_THAT(err.str(), HasSubstr("Line 2: An odd number of hex digits"));
  EXPECT_TRUE(pcsc.calls.empty());
  std::remove(path.c_str());
}

// The trace is written as a script: each command appears as a "#" line with its PIN bytes masked,
// and the connect is recorded with the reader's name.
TEST_F(TelvarTool, TheTraceIsWrittenAsAScriptWithThePinHidden) {
  const std::string path = Temporary("trace.txt");
  secrets.secrets = {"8059"};
  pcsc.Queue("Transmit", Answer("98 04"));
  EXPECT_EQ(Run({"verify", "chv1", "--trace", path}), tool::kExitCardAnswer);
  const std::string trace = Slurp(path);
  EXPECT_THAT(trace, HasSubstr("# EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(trace, HasSubstr("SCardConnect \"Reader A 00 00\""));
  EXPECT_THAT(trace, Not(HasSubstr("38 30 35 39")));
  std::remove(path.c_str());

  // A trace that cannot be written turns success into a failure.
  pcsc.Queue("Transmit", Answer("90 00"));
  // Here the card answers 90 00, but an unwritable trace path still makes the run fail with
  // kExitUsage.
  EXPECT_EQ(Run({"send", "EEA4000000", "--trace", "/nonexistent/trace.txt"}), tool::kExitUsage);
  EXPECT_THAT(err.str(), HasSubstr("the trace could not be written"));
}

}  // namespace
}  // namespace telvar
