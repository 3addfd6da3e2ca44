// telvar-tool as a user runs it from a shell, against the virtual TELVAR card in a private
// pcscd: each sub-command's success and failure with its exit status, whole files read and
// restored, PINs from standard input that appear nowhere, and a saved trace that scriptor and
// `telvar-tool run` replay to the same card.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/TelvarCard.h"
#include "tests/support/PrivatePcscd.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PrivatePcscd;
using testing::RunCommand;

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolIntegration : public ::testing::Test {
 protected:
  // Runs telvar-tool with these arguments (shell words), `input` on its standard input.
  Outcome Tool(const std::string& arguments, const std::string& input = "") {
    const std::string inputFile = daemon.Folder() + "/tool-input";
    const std::string errorFile = daemon.Folder() + "/tool-errors";
    std::ofstream(inputFile, std::ios::binary) << input;
    Outcome outcome;
    // In a group of its own: RunCommand sends the group's standard error to the output.
    outcome.status = RunCommand("{ " + std::string(TELVAR_TOOL) + " " + arguments + " <" +
                                    Quote(inputFile) + " 2>" + Quote(errorFile) + "; }",
                                &outcome.out);
    outcome.err = Slurp(errorFile);
    return outcome;
  }

  std::string Path(const std::string& name) const { return daemon.Folder() + "/" + name; }

  // The card's memory as its image file holds it (written on every change).
  sim::TelvarCard Image(int reader) {
    const auto text = sim::ReadWholeFile(daemon.ImageFile(reader));
    if (!text) return sim::TelvarCard();  // no change yet: factory content
    return *sim::TelvarCard::LoadImage(*text);
  }

  static std::string T1() { return "--reader 'TELVAR Virtual Reader T1' "; }

  PrivatePcscd daemon;
};

TEST_F(ToolIntegration, ReadersAndTheAtr) {
  Outcome run = Tool("readers");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "TELVAR Virtual Reader T0 00 00\nTELVAR Virtual Reader T1 01 00\n");

  run = Tool(T1() + "atr");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("ATR: 3B 86 01 54 45 4C 56 41 52 9F\n"));
  EXPECT_THAT(run.out, HasSubstr("Protocols offered: T=1"));
  EXPECT_THAT(run.out, HasSubstr("Card: "));

  run = Tool("--reader 'No such reader' atr");
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("no reader's name starts with \"No such reader\""));
}

TEST_F(ToolIntegration, AWholeFileReadIsTheCardsBytesInEveryForm) {
  const sim::TelvarCard factory;
  Outcome run = Tool("read '9F 04' -o " + Quote(Path("9f04.bin")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Read all 2250 bytes of 9F 04"));
  const std::string raw = Slurp(Path("9f04.bin"));
  EXPECT_EQ(sim::Bytes(raw.begin(), raw.end()), factory.File(4));

  run = Tool(T1() + "read 9F03 -o " + Quote(Path("9f03.hex")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(Slurp(Path("9f03.hex")), HasSubstr("36 32 30 30 34 38 31 35 33 37 00 00"));

  run = Tool("read 9F03 --offset 16 --length 10");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("0010  32 30 30 37 2D 30 34 2D  32 34 "));
  EXPECT_THAT(run.out, HasSubstr(" 2007-04-24\n"));

  // 9F 01 needs CHV 1: the card's refusal is exit status 1, with its words.
  run = Tool("read 9F01");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("status words 98 04"));
  EXPECT_THAT(run.err, HasSubstr("Verify CHV 1 first."));
  EXPECT_EQ(run.out, "");
}

TEST_F(ToolIntegration, ARestoreIsVerifiedAndRefusedFilesSendNothing) {
  sim::Bytes mine(2250);
  for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::ofstream(Path("mine.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(mine.data()), static_cast<std::streamsize>(mine.size()));
  Outcome run = Tool("restore 9F04 " + Quote(Path("mine.bin")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2250 bytes written and verified\n");
  EXPECT_EQ(Image(0).File(4), mine);

  // Back up, overwrite, restore from the .hex backup: every byte is back.
  ASSERT_EQ(Tool("read 9F04 -o " + Quote(Path("backup.hex"))).status, 0);
  ASSERT_EQ(Tool("send EE A4 00 00 02 9F 04").status, 0);
  ASSERT_EQ(Tool("send EED6000004 01020304").status, 0);
  ASSERT_NE(Image(0).File(4), mine);
  run = Tool("restore 9F04 " + Quote(Path("backup.hex")) + " --trace " + Quote(Path("r.txt")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Image(0).File(4), mine);

  const std::string before = Slurp(daemon.ImageFile(0));
  const struct {
    const char* name;
    std::string content;
  } rows[] = {{"long.bin", std::string(2251, 'x')},
              {"empty.bin", ""},
              {"letters.hex", "00 11 22 ZZ"},
              {"odd.hex", "00 11 2"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(Path(row.name), std::ios::binary) << row.content;
    run = Tool("restore 9F04 " + Quote(Path(row.name)) + " --trace " + Quote(Path("t.txt")));
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("Nothing was sent."));
    EXPECT_THAT(Slurp(Path("t.txt")), Not(HasSubstr("SCardConnect")));
  }
  EXPECT_EQ(Slurp(daemon.ImageFile(0)), before);

  // 9F 03 is never writable: the card's refusal, exit status 1.
  std::ofstream(Path("small.bin"), std::ios::binary) << "abc";
  run = Tool("restore 9F03 " + Quote(Path("small.bin")));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("The card never allows 9F 03 to be written."));
}

TEST_F(ToolIntegration, PinsComeFromStandardInputAndAppearNowhere) {
  Outcome run = Tool("verify chv1 --trace " + Quote(Path("pin.txt")), "8059\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "90 00 (Normal processing)\n");
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("8059")));
  const std::string trace = Slurp(Path("pin.txt"));
  EXPECT_THAT(trace, HasSubstr("EE 20 00 01 08 ** ** ** ** ** ** ** **"));
  EXPECT_THAT(trace, Not(HasSubstr("38 30 35 39")));
  EXPECT_THAT(trace, Not(HasSubstr("8059")));

  run = Tool("change chv2", "2906\n4711\n");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Tool("verify chv2", "2906\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "98 04 (Wrong PIN or PUK (one try less))\n");
  EXPECT_EQ(Image(0).chv(1).triesLeft, 2);
  run = Tool("unblock chv2", "60418295\n2906\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Tool("verify chv2", "2906\n").status, 0);

  // Without a PIN on standard input nothing is sent.
  run = Tool("verify chv1 --trace " + Quote(Path("none.txt")), "");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(Slurp(Path("none.txt")), Not(HasSubstr("SCardTransmit")));
  EXPECT_THAT(Slurp(Path("none.txt")), Not(HasSubstr("EE 20")));
}

TEST_F(ToolIntegration, NoCardIsAPcscFailure) {
  ASSERT_TRUE(daemon.Fault(0, "remove"));
  const Outcome run = Tool("send EE A4 00 00 02 9F 00");
  EXPECT_EQ(run.status, 3);
  // Whether pcscd has noticed yet (it polls) decides which call fails: the connect or the send.
  EXPECT_THAT(run.err, ::testing::AnyOf(HasSubstr("(0x8010000C)"), HasSubstr("(0x80100069)")));
}

TEST_F(ToolIntegration, ASavedTraceReplaysToTheSameCardWithScriptorAndTheTool) {
  // A session that changes the card, recorded by the tool's trace.
  std::ofstream(Path("session.txt")) << "EE A4 00 00 02 9F 04\n"
                                        "EE D6 00 10 04 CA FE BA BE\n"
                                        "EE D6 08 C6 04 0B AD F0 0D\n"
                                        "EE A4 00 00 02 9F 09\n"
                                        "EE B0 00 10 04\n";
  Outcome run =
      Tool(T1() + "run " + Quote(Path("session.txt")) + " --trace " + Quote(Path("trace.txt")));
  EXPECT_EQ(run.status, 1);  // 9F 09 does not exist: 94 04
  EXPECT_THAT(run.out, HasSubstr("< CA FE BA BE\n90 00"));
  const std::string trace = Slurp(Path("trace.txt"));
  EXPECT_THAT(trace, HasSubstr("EE D6 00 10 04 CA FE BA BE\n"));

  // Replayed on the T=0 card by scriptor, and again by the tool on a fresh pair of cards.
  const std::string scriptor =
      "timeout 20 scriptor -r 'TELVAR Virtual Reader T0 00 00' " + Quote(Path("trace.txt"));
  std::string output;
  ASSERT_EQ(RunCommand(scriptor, &output), 0) << output;
  const sim::TelvarCard byTool = Image(1);
  const sim::TelvarCard byScriptor = Image(0);
  for (int file = 0; file < sim::TelvarCard::kFileCount; ++file) {
    EXPECT_EQ(byScriptor.File(file), byTool.File(file)) << file;
  }
  EXPECT_NE(byTool.File(4), sim::TelvarCard().File(4));

  PrivatePcscd fresh;
  run = Tool("run " + Quote(Path("trace.txt")));
  EXPECT_EQ(run.status, 1) << run.err;
  const auto replayed = sim::TelvarCard::LoadImage(*sim::ReadWholeFile(fresh.ImageFile(0)));
  ASSERT_TRUE(replayed);
  for (int file = 0; file < sim::TelvarCard::kFileCount; ++file) {
    EXPECT_EQ(replayed->File(file), byTool.File(file)) << file;
  }
}

}  // namespace
}  // namespace telvar
