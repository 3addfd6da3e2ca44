/*
 * Tests the simulated card and the virtual reader's settings without any reader service. The
 * helpers turn spaced hex text and PINs into command bytes. A table of scenarios sends each
 * command list to a new TelvarCard through Process and compares only the status words of the last
 * answer. Later tests check file contents through File, PUK exhaustion, what Reset keeps, and the
 * image round trip through SaveImage and LoadImage. The VirtualReader tests cover FaultSettings
 * and ReaderConfig parsing, attribute answers per protocol, and the version control request.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/TelvarCard.h"
#include "sim/VirtualReader.h"

namespace telvar::sim {
namespace {

// Spaces are dropped first, so "EE B0" and "EEB0" give the same bytes. Each following pair of
// digits becomes one byte through std::stoul in base 16.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  // The i + 1 bound drops a trailing odd digit: "EE B0 0" yields only {0xEE, 0xB0}.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Formats the last two bytes of an answer as "XX YY", for example "90 00". The answer must hold at
// least two bytes. The eight-char buffer fits the five characters plus the terminator.
std::string Sw(const Bytes& answer) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X", answer[answer.size() - 2], answer.back());
  return text;
}

// The header's P3 has to count the block bytes: the tests use 08 with one block and 10 with two.
Bytes PinCommand(const std::string& header, const std::string& pin) {
  Bytes command = Hex(header);
  const PinBlock block = MakePinBlock(pin);
  command.insert(command.end(), block.begin(), block.end());
  return command;
}

// Used for the two-value commands: old and new PIN for change, PUK and new PIN for unblock.
Bytes TwoBlockCommand(const std::string& header, const std::string& first,
                      const std::string& second) {
  Bytes command = PinCommand(header, first);
  const PinBlock block = MakePinBlock(second);
  command.insert(command.end(), block.begin(), block.end());
  return command;
}

// Verify headers: P2 picks CHV 1 or CHV 2, and P3 08 announces one PIN block.
const std::string kVerify1 = "EE 20 00 01 08";
const std::string kVerify2 = "EE 20 00 02 08";

// Each row: commands sent in order on a fresh card, and the status words of the last one.
struct Scenario {
  // Appears in the failure message, so a failing row can be told apart from the others.
  const char* name;
  std::vector<Bytes> commands;
  // Compared as text with the output of Sw.
  std::string lastSw;
};

TEST(TelvarCard, AnswersItsCommandTable) {
  // Rows rely on the new card's secrets: 8059 opens CHV 1, 2906 opens CHV 2, and 60418295 is the
  // PUK taken with P2 00. Three wrong PINs block a CHV with 98 40, and a right PIN before the
  // third restores every try. Unblock takes P2 00 or 02, so 01 gives 6B 00. Reading 250 bytes at
  // offset 0x7D0 (2000) of 9F00 succeeds, so that file holds at least 2250 bytes. 9F03 holds 64:
  // offset 0x40 answers 6B 00, and 0x3F plus two bytes answers 67 00.
  const std::vector<Scenario> scenarios = {
      {"wrong class", {Hex("00 A4 00 00 02 9F 00")}, "6E 00"},
      {"unknown instruction", {Hex("EE CA 00 00 00")}, "6D 00"},
      {"select each file", {Hex("EE A4 00 00 02 9F 04")}, "90 00"},
      {"select unknown file", {Hex("EE A4 00 00 02 9F 05")}, "94 04"},
      {"select wrong length", {Hex("EE A4 00 00 01 9F")}, "67 00"},
      {"select wrong p1", {Hex("EE A4 01 00 02 9F 00")}, "6B 00"},
      {"read without file", {Hex("EE B0 00 00 10")}, "94 00"},
      {"update without file", {Hex("EE D6 00 00 01 41")}, "94 00"},
      {"read free file", {Hex("EE A4 00 00 02 9F 00"), Hex("EE B0 00 01 10")}, "90 00"},
      {"read at end", {Hex("EE A4 00 00 02 9F 03"), Hex("EE B0 00 40 01")}, "6B 00"},
      {"read past end", {Hex("EE A4 00 00 02 9F 03"), Hex("EE B0 00 3F 02")}, "67 00"},
      {"read last bytes of 9F00", {Hex("EE A4 00 00 02 9F 00"), Hex("EE B0 07 D0 FA")}, "90 00"},
      {"read protected file", {Hex("EE A4 00 00 02 9F 01"), Hex("EE B0 00 00 10")}, "98 04"},
      {"read CHV2 file after CHV1",
       {PinCommand(kVerify1, "8059"), Hex("EE A4 00 00 02 9F 02"), Hex("EE B0 00 00 10")},
       "98 04"},
      {"read CHV2 file after CHV2",
       {PinCommand(kVerify2, "2906"), Hex("EE A4 00 00 02 9F 02"), Hex("EE B0 00 00 10")},
       "90 00"},
      {"update 9F04 freely", {Hex("EE A4 00 00 02 9F 04"), Hex("EE D6 00 00 02 41 42")}, "90 00"},
      {"update 9F00 needs CHV1",
       {Hex("EE A4 00 00 02 9F 00"), Hex("EE D6 00 00 02 41 42")},
       "98 04"},
      {"update 9F03 never",
       {PinCommand(kVerify1, "8059"), PinCommand(kVerify2, "2906"), Hex("EE A4 00 00 02 9F 03"),
        Hex("EE D6 00 00 01 41")},
       "98 04"},
      {"update data shorter than P3",
       {Hex("EE A4 00 00 02 9F 04"), Hex("EE D6 00 00 03 41 42")},
       "67 00"},
      {"verify right", {PinCommand(kVerify1, "8059")}, "90 00"},
      {"verify wrong", {PinCommand(kVerify1, "0000")}, "98 04"},
      {"verify blocked on third try",
       {PinCommand(kVerify1, "0"), PinCommand(kVerify1, "1"), PinCommand(kVerify1, "2")},
       "98 40"},
      {"verify when blocked",
       {PinCommand(kVerify1, "0"), PinCommand(kVerify1, "1"), PinCommand(kVerify1, "2"),
        PinCommand(kVerify1, "8059")},
       "98 40"},
      {"a right PIN gives back every try",
       {PinCommand(kVerify1, "0"), PinCommand(kVerify1, "1"), PinCommand(kVerify1, "8059"),
        PinCommand(kVerify1, "2")},
       "98 04"},
      {"a right PIN gives back every try, and the PIN still works",
       {PinCommand(kVerify1, "0"), PinCommand(kVerify1, "1"), PinCommand(kVerify1, "8059"),
        PinCommand(kVerify1, "2"), PinCommand(kVerify1, "8059")},
       "90 00"},
      {"verify wrong P3", {Hex("EE 20 00 01 04 38 30 35 39")}, "67 00"},
      {"verify wrong P2", {PinCommand("EE 20 00 03 08", "8059")}, "6B 00"},
      {"change right", {TwoBlockCommand("EE 24 00 02 10", "2906", "7373")}, "90 00"},
      {"change wrong old", {TwoBlockCommand("EE 24 00 01 10", "1111", "7373")}, "98 04"},
      {"disable in the panel's form", {PinCommand("EE 24 00 01 08", "8059")}, "90 00"},
      {"disable twice",
       {PinCommand("EE 26 00 01 08", "8059"), PinCommand("EE 26 00 01 08", "8059")},
       "98 08"},
      {"verify when disabled",
       {PinCommand("EE 26 00 01 08", "8059"), PinCommand(kVerify1, "8059")},
       "98 08"},
      {"disabled CHV1 grants file 9F01",
       {PinCommand("EE 26 00 01 08", "8059"), Hex("EE A4 00 00 02 9F 01"), Hex("EE B0 00 00 08")},
       "90 00"},
      {"enable when enabled", {PinCommand("EE 28 00 01 08", "8059")}, "98 08"},
      {"enable after disable",
       {PinCommand("EE 26 00 01 08", "8059"), PinCommand("EE 28 00 01 08", "8059")},
       "90 00"},
      {"unblock right",
       {PinCommand(kVerify1, "0"), PinCommand(kVerify1, "1"), PinCommand(kVerify1, "2"),
        TwoBlockCommand("EE 2C 00 00 10", "60418295", "1234"), PinCommand(kVerify1, "1234")},
       "90 00"},
      {"an unblock gives the PUK all its tries back",
       {TwoBlockCommand("EE 2C 00 00 10", "60418295", "8059"),
        TwoBlockCommand("EE 2C 00 00 10", "0", "1"), TwoBlockCommand("EE 2C 00 00 10", "1", "1"),
        TwoBlockCommand("EE 2C 00 00 10", "2", "1"),
        TwoBlockCommand("EE 2C 00 00 10", "60418295", "8059")},
       "90 00"},
      {"unblock wrong puk", {TwoBlockCommand("EE 2C 00 02 10", "00000000", "1234")}, "98 04"},
      {"unblock wrong P2", {TwoBlockCommand("EE 2C 00 01 10", "60418295", "1234")}, "6B 00"},
  };
  // Every scenario gets its own card, so no PIN tries or selection carry over between rows.
  for (const Scenario& s : scenarios) {
    TelvarCard card;
    Bytes answer;
    // Only the last answer is kept. Every row has at least one command, so Sw always gets a full
    // answer.
    for (const Bytes& command : s.commands) answer = card.Process(command);
    EXPECT_EQ(Sw(answer), s.lastSw) << s.name;
  }
}

// Reads 7 bytes at offset 1 of 9F00, then writes "AB" at offset 0x07D0 (2000) after CHV 1 is
// verified, and checks the bytes through File(0).
TEST(TelvarCard, ReadsTheGreetingAtOffsetOneAndWritesBack) {
  TelvarCard card;
  card.Process(Hex("EE A4 00 00 02 9F 00"));
  const Bytes answer = card.Process(Hex("EE B0 00 01 07"));
  // end() - 2 cuts off the status words and leaves only the data.
  EXPECT_EQ(std::string(answer.begin(), answer.end() - 2), "Welcome");
  card.Process(PinCommand(kVerify1, "8059"));
  EXPECT_EQ(Sw(card.Process(Hex("EE D6 07 D0 02 41 42"))), "90 00");
  EXPECT_EQ(card.File(0)[2000], 'A');
  EXPECT_EQ(card.File(0)[2001], 'B');
}

// The PUK has ten tries. Nine wrong ones answer 98 04, the tenth blocks it with 98 40, and after
// that even the right PUK gets 98 40.
TEST(TelvarCard, APukUsedUpBlocksUnblockingForEver) {
  TelvarCard card;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(Sw(card.Process(TwoBlockCommand("EE 2C 00 00 10", "0", "1"))), "98 04");
  }
  EXPECT_EQ(Sw(card.Process(TwoBlockCommand("EE 2C 00 00 10", "0", "1"))), "98 40");
  EXPECT_EQ(Sw(card.Process(TwoBlockCommand("EE 2C 00 00 10", "60418295", "1"))), "98 40");
}

// CHV 1's PIN becomes 1111, and a wrong verify uses one of its three tries. Reset must drop the
// selection and the granted access while the new PIN and the try count of 2 stay.
TEST(TelvarCard, AResetDropsGrantedAccessButKeepsMemory) {
  TelvarCard card;
  card.Process(TwoBlockCommand("EE 24 00 01 10", "8059", "1111"));
  card.Process(PinCommand(kVerify1, "9999"));
  card.Process(Hex("EE A4 00 00 02 9F 01"));
  card.Reset();
  EXPECT_EQ(Sw(card.Process(Hex("EE B0 00 00 01"))), "94 00") << "selection is lost too";
  card.Process(Hex("EE A4 00 00 02 9F 01"));
  EXPECT_EQ(Sw(card.Process(Hex("EE B0 00 00 01"))), "98 04");
  EXPECT_EQ(card.chv(0).triesLeft, 2);
  EXPECT_EQ(Sw(card.Process(PinCommand(kVerify1, "1111"))), "90 00");
}

// Changes every kind of stored state: file 9F01 at offset 0x100 (256), CHV 2's PIN, CHV 1's
// enabled flag, one wrong PUK try for CHV 2 (10 to 9), and one wrong CHV 2 verify (3 to 2). A
// loaded copy must save to the same text.
TEST(TelvarCard, TheImageKeepsEveryPartOfTheMemory) {
  TelvarCard card;
  card.Process(PinCommand(kVerify1, "8059"));
  card.Process(Hex("EE A4 00 00 02 9F 01"));
  card.Process(Hex("EE D6 01 00 03 01 02 03"));
  card.Process(TwoBlockCommand("EE 24 00 02 10", "2906", "4444"));
  card.Process(PinCommand("EE 26 00 01 08", "8059"));
  card.Process(TwoBlockCommand("EE 2C 00 02 10", "1", "1"));
  card.Process(PinCommand(kVerify2, "5"));
  // These commands changed memory, so the change flag must be set.
  EXPECT_TRUE(card.TakeMemoryChanged());

  const auto restored = TelvarCard::LoadImage(card.SaveImage());
  ASSERT_TRUE(restored.has_value());
  // Equal saved text shows that loading lost nothing the image records.
  EXPECT_EQ(restored->SaveImage(), card.SaveImage());
  EXPECT_EQ(restored->File(1)[256], 1);
  EXPECT_FALSE(restored->chv(0).enabled);
  EXPECT_EQ(restored->chv(1).triesLeft, 2);
  EXPECT_EQ(restored->puk(1).triesLeft, 9);
  EXPECT_FALSE(restored->chv(1).granted) << "access is not memory";
}

// An empty image, one cut in half, and one whose chv1 line cannot be parsed are each refused as a
// whole.
TEST(TelvarCard, ABrokenImageIsRefused) {
  const std::string good = TelvarCard().SaveImage();
  EXPECT_FALSE(TelvarCard::LoadImage("").has_value());
  EXPECT_FALSE(TelvarCard::LoadImage(good.substr(0, good.size() / 2)).has_value());
  EXPECT_FALSE(TelvarCard::LoadImage("TELVAR-CARD-IMAGE 1\nchv1 ZZ 3 1\n").has_value());
}

// "fail" stores an attribute with no value, hex text stores those bytes, and an empty value stores
// empty bytes. short takes a token, a count and a length.
TEST(VirtualReader, FaultSettingsParse) {
  const FaultSettings s = FaultSettings::Parse(
      "card=absent\nattr.90300=fail\nattr.10100=54 45\nattr.10102=\ncontrol=fail\n"
      "delay_ms=250\nshort=t1 2 1\nfactory_reset=x\n");
  EXPECT_FALSE(s.cardPresent);
  EXPECT_FALSE(s.attributes.at(0x90300).has_value());
  EXPECT_EQ(*s.attributes.at(0x10100), (Bytes{0x54, 0x45}));
  EXPECT_TRUE(s.attributes.at(0x10102)->empty());
  EXPECT_TRUE(s.controlFails);
  EXPECT_EQ(s.delayMs, 250);
  EXPECT_EQ(s.shortToken, "t1");
  EXPECT_EQ(s.shortCount, 2);
  EXPECT_EQ(s.shortLength, 1);
  EXPECT_EQ(s.factoryResetToken, "x");
}

TEST(VirtualReader, AnswersAttributesByProfile) {
  // The ReaderConfig fields are protocol, image path and control path, with the paths left empty
  // here. Protocols 0 and 1 answer different tag sets.
  VirtualReader t0(ReaderConfig{0, "", ""});
  VirtualReader t1(ReaderConfig{1, "", ""});
  Bytes value;
  ASSERT_EQ(t0.GetAttribute(0x10100, value), Outcome::Ok);
  EXPECT_EQ(std::string(value.begin(), value.end()), "TELVAR");
  ASSERT_EQ(t1.GetAttribute(0x30124, value), Outcome::Ok);
  EXPECT_EQ(value, (Bytes{0x16, 0x40, 0x05, 0x00}));  // 344086
  EXPECT_EQ(t0.GetAttribute(0x80206, value), Outcome::Ok);
  EXPECT_EQ(t0.GetAttribute(0x8020A, value), Outcome::UnknownTag);
  EXPECT_EQ(t1.GetAttribute(0x80206, value), Outcome::UnknownTag);
  EXPECT_EQ(t1.GetAttribute(0x8020A, value), Outcome::Ok);
  EXPECT_EQ(t1.GetAttribute(0x12345, value), Outcome::UnknownTag);
  // This tag answers with the same bytes that Atr returns.
  ASSERT_EQ(t1.GetAttribute(0x90303, value), Outcome::Ok);
  EXPECT_EQ(value, t1.Atr());
}

// Version answers need a 20-byte buffer: 19 gives BufferTooSmall, and any other control code gives
// NotSupported.
TEST(VirtualReader, AnswersTheVersionRequestOnly) {
  VirtualReader reader(ReaderConfig{0, "", ""});
  Bytes answer;
  ASSERT_EQ(reader.Control(kVersionControlCode, 20, answer), Outcome::Ok);
  ASSERT_EQ(answer.size(), 20u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), (Bytes{0x50, 0x01, 0, 0, 1, 5, 2, 3}));
  EXPECT_EQ(reader.Control(kVersionControlCode, 19, answer), Outcome::BufferTooSmall);
  EXPECT_EQ(reader.Control(kVersionControlCode + 1, 20, answer), Outcome::NotSupported);
}

// protocol is required and only T0 or T1 is accepted. An unknown key refuses the whole text.
TEST(VirtualReader, ReaderSettingsParse) {
  const auto config = ReaderConfig::Parse("protocol=T1\nimage=/a/b.img\ncontrol=/a/c\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->protocol, 1);
  EXPECT_EQ(config->imagePath, "/a/b.img");
  EXPECT_EQ(config->controlPath, "/a/c");
  EXPECT_FALSE(ReaderConfig::Parse("image=/a\n").has_value());
  EXPECT_FALSE(ReaderConfig::Parse("protocol=T2\n").has_value());
  EXPECT_FALSE(ReaderConfig::Parse("protocol=T0\ncolour=red\n").has_value());
}

}  // namespace
}  // namespace telvar::sim
