// A session recorded by the trace on the virtual card, saved as a scriptor script, and replayed
// with scriptor against a fresh virtual card: the same answers come back.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "card/Connect.h"
#include "card/Conversions.h"
#include "card/Exchange.h"
#include "card/SystemPcsc.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

namespace telvar {
namespace {

using testing::PrivatePcscd;

// The answers in scriptor's output: the hex bytes after each "<" up to the " : " meaning
// (the script's comment lines, which scriptor echoes, left out).
std::vector<std::string> ScriptorAnswers(const std::string& output) {
  std::vector<std::string> answers;
  std::istringstream lines(output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.rfind("#", 0) != 0) kept += line + "\n";
  }
  std::istringstream words(kept);
  std::string word, current;
  bool inAnswer = false;
  while (words >> word) {
    if (word == "<") {
      inAnswer = true;
      current.clear();
    } else if (inAnswer && word == ":") {
      answers.push_back(current);
      inAnswer = false;
    } else if (inAnswer && word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0]))) {
      current += (current.empty() ? "" : " ") + word;
    }
  }
  return answers;
}

TEST(TraceIntegration, ASavedTraceReplaysWithScriptorToTheSameAnswers) {
  std::vector<std::string> recorded;
  std::string script;
  {
    PrivatePcscd daemon;
    ASSERT_TRUE(daemon.Running());
    SystemPcsc platform;
    PcscTrace trace;
    TracingPcsc pcsc(platform, trace);
    Module1 card;
    DECLARE exchange;
    testing::RecordingReaderView view;
    view.readerBoxText = PrivatePcscd::ReaderName(1);
    ConnectCard(pcsc, card, view);
    ASSERT_EQ(card.LastResult, 0u);
    for (const std::string hex :
         {"EEA40000029F00", "EEB000010C", "EEA40000029F03", "EEB0000010", "EEB0003F02",
          "EEA40000029F09", "EEA40000029F04", "EED6000003AABBCC", "EEB0000003"}) {
      const std::string command = *HexToText(hex);
      exchange.SendBuffer = command;
      TransmitApdu(pcsc, card, exchange, exchange.SendBuffer.str(),
                   static_cast<std::int32_t>(command.size()), exchange.RecvBuffer);
      ASSERT_EQ(card.LastResult, 0u) << hex;
    }
    for (const TraceEntry& entry : trace.Entries()) {
      if (entry.call != "SCardTransmit") continue;
      std::string answer =
          BytesToHex(entry.received.data(), static_cast<std::int32_t>(entry.received.size()), 1);
      answer.pop_back();
      recorded.push_back(answer);
    }
    script = ScriptorScript(trace);
  }
  ASSERT_EQ(recorded.size(), 9u);
  EXPECT_EQ(recorded[5], "94 04");
  EXPECT_EQ(recorded[8], "AA BB CC 90 00");

  PrivatePcscd fresh;  // a factory-new card; scriptor finds it through PCSCLITE_CSOCK_NAME
  ASSERT_TRUE(fresh.Running());
  const std::string path = fresh.Folder() + "/trace.txt";
  std::ofstream(path) << script;
  std::string output;
  ASSERT_EQ(
      testing::RunCommand(
          "timeout 30 scriptor -r '" + PrivatePcscd::ReaderName(1) + "' '" + path + "'", &output),
      0)
      << output;
  EXPECT_EQ(ScriptorAnswers(output), recorded) << output;
}

}  // namespace
}  // namespace telvar
