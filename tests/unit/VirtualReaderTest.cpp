// The virtual reader's own behaviour, without pcscd: fault lines, slow cards, presence, images.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/TelvarCard.h"
#include "sim/VirtualReader.h"

namespace telvar::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Select 9F04, read its first two bytes, and write 41 42 there. A factory card's 9F04 starts with
// FF FF, as the rows below show.
const Bytes kSelect9F04 = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04};
const Bytes kRead9F04 = {0xEE, 0xB0, 0x00, 0x00, 0x02};
const Bytes kUpdate9F04 = {0xEE, 0xD6, 0x00, 0x00, 0x02, 0x41, 0x42};
const Bytes kOk = {0x90, 0x00};

// A fresh folder with a reader's card image and control file, removed afterwards.
class ReaderFolder : public ::testing::Test {
 public:
  // mkdtemp fills in the XXXXXX in place, so the writable data() buffer becomes the folder name.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "telvar-reader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Image() const { return (folder_ / "card-0.img").string(); }
  std::string Control() const { return (folder_ / "control-0").string(); }
  // Protocol 0 unless a test asks for another.
  ReaderConfig Config(int protocol = 0) const { return ReaderConfig{protocol, Image(), Control()}; }
  // The write is atomic, so the reader never polls a half-written control file.
  void WriteControl(const std::string& text) const {
    ASSERT_TRUE(WriteFileAtomically(Control(), text));
  }

  // File 9F04's first two bytes as the card image on disk holds them.
  Bytes ImageBytes() const {
    // A missing or unloadable image gives empty bytes, which no two-byte result can match.
    const auto card = TelvarCard::LoadImage(ReadWholeFile(Image()).value_or(""));
    if (!card) return {};
    return {card->File(4)[0], card->File(4)[1]};
  }

  fs::path folder_;
};

using FaultLines = ReaderFolder;

// Each bad line makes exactly one problem, quoted in full. The good attr.10100 and control lines
// around it still apply, and the settings the bad line aimed at keep their defaults.
// delay_ms=60001 is refused while 60000 is accepted, so 60000 is the ceiling. The trailing blank
// line raises no problem.
TEST_F(FaultLines, ABadLineIsSkippedAndTheOthersStillApply) {
  const char* badLines[] = {
      "attr.zz=fail",      "attr.=fail",         "attr.123456789=fail", "attr.90300=0G",
      "attr.90300=123",    "attr.90300=failing", "card=maybe",          "card=",
      "control=sometimes", "delay_ms=soon",      "delay_ms=-5",         "delay_ms=5ms",
      "short=t 2 5",       "short=t x 1",        "short=t 1 1 more",    "short=",
      "factory_reset=",    "colour=red",         "no equals sign",      "delay_ms=60001",
  };
  for (const char* bad : badLines) {
    const FaultSettings s =
        FaultSettings::Parse(std::string("attr.10100=54 45\n") + bad + "\ncontrol=fail\n\n");
    ASSERT_EQ(s.problems.size(), 1u) << bad;
    EXPECT_THAT(s.problems[0], HasSubstr(std::string("\"") + bad + "\"")) << bad;
    EXPECT_THAT(s.attributes, ElementsAre(::testing::Pair(0x10100u, Bytes{0x54, 0x45}))) << bad;
    EXPECT_TRUE(s.controlFails) << bad;
    EXPECT_TRUE(s.cardPresent) << bad;
    EXPECT_EQ(s.delayMs, 0) << bad;
    EXPECT_TRUE(s.shortToken.empty()) << bad;
    EXPECT_TRUE(s.factoryResetToken.empty()) << bad;
  }
  // Stating the default values explicitly raises no problem.
  const FaultSettings good = FaultSettings::Parse("card=present\ncontrol=ok\ndelay_ms=0\n");
  EXPECT_TRUE(good.problems.empty());
  EXPECT_FALSE(good.controlFails);
}

TEST_F(FaultLines, ASkippedLineIsQuotedWithEveryOddByteEscaped) {
  // A NUL would cut the log's message short, a terminal control garble it.
  const std::string line("attr.zz=f\0a\x1b[31m\\il\xE4\r", 21);
  const FaultSettings s = FaultSettings::Parse(line + "\ndelay_ms=60000\n");
  ASSERT_EQ(s.problems.size(), 1u);
  // Each odd byte becomes a lowercase \xNN. The backslash itself becomes \x5c, so the quoted text
  // cannot be mistaken for an escape.
  EXPECT_EQ(s.problems[0],
            "\"attr.zz=f\\x00a\\x1b[31m\\x5cil\\xe4\\x0d\": the attribute tag is not a hex number");
  // The line after the bad one is still read, at the 60000 ceiling.
  EXPECT_EQ(s.delayMs, 60000) << "the longest delay";
}

TEST_F(FaultLines, AControlFileThatCannotBeWrittenSaysWhy) {
  // The "missing" folder does not exist, so both Set and Clear fail. Error keeps the cause in a
  // form that compares with std::errc.
  FaultControlFile file((folder_ / "missing" / "control").string());
  EXPECT_FALSE(file.Set("card", "absent"));
  EXPECT_EQ(file.Error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(file.Clear());
  EXPECT_EQ(file.Error(), std::errc::no_such_file_or_directory);
}

// Only the good attr.10100=fail line changes behaviour: that tag fails while other tags, presence,
// transmit and control still work. The bad line is logged once, with the control file's path, no
// matter how many polls read it.
TEST_F(FaultLines, TheReaderKeepsWorkingAndSaysOnceWhatItSkipped) {
  WriteControl("attr.zz=fail\nattr.10100=fail\n");
  std::vector<std::string> log;
  VirtualReader reader(Config(), [&](const std::string& text) { log.push_back(text); });
  Bytes value, answer;
  EXPECT_EQ(reader.GetAttribute(0x10100, value), Outcome::Failed) << "the good line applies";
  ASSERT_EQ(reader.GetAttribute(0x10101, value), Outcome::Ok);
  EXPECT_EQ(std::string(value.begin(), value.end()), "Virtual Reader");
  EXPECT_TRUE(reader.CardPresent());
  ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
  EXPECT_EQ(answer, kOk);
  Bytes version;
  EXPECT_EQ(reader.Control(kVersionControlCode, 20, version), Outcome::Ok);
  ASSERT_EQ(log.size(), 1u) << "not at every poll";
  EXPECT_THAT(log[0], HasSubstr(Control()));
  EXPECT_THAT(log[0], HasSubstr("\"attr.zz=fail\""));

  // After a file with no bad lines, a new bad line is logged again, and only once.
  WriteControl("attr.10100=fail\n");
  reader.CardPresent();
  WriteControl("delay_ms=soon\n");
  reader.CardPresent();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[1], HasSubstr("\"delay_ms=soon\""));
}

using SlowCard = ReaderFolder;

// meanwhile runs inside the injected sleep while the card works on the update. Each case checks
// the result, the image file, and the card's memory as read back through the reader.
TEST_F(SlowCard, ACardPulledDuringTheDelayFailsTheCommandAndNothingIsWritten) {
  struct Row {
    const char* name;
    // What happens while the card works on the command.
    std::function<void(ReaderFolder&, VirtualReader&)> meanwhile;
    Outcome outcome;
    Bytes imageAfter;
  };
  const std::vector<Row> rows = {
      {"card stays in", [](ReaderFolder&, VirtualReader&) {}, Outcome::Ok, {0x41, 0x42}},
      {"card pulled",
       [](ReaderFolder& f, VirtualReader&) { f.WriteControl("card=absent\ndelay_ms=50\n"); },
       Outcome::NoCard,
       {0xFF, 0xFF}},
      {"card pulled, seen, and put back",
       [](ReaderFolder& f, VirtualReader& reader) {
         f.WriteControl("card=absent\ndelay_ms=50\n");
         EXPECT_FALSE(reader.CardPresent());
         f.WriteControl("card=present\ndelay_ms=50\n");
       },
       Outcome::NoCard,
       {0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Image());
    WriteControl("");
    // The sleep lambda is created before the reader exists, so it reaches the reader through this
    // pointer, which is set right after construction.
    VirtualReader* self = nullptr;
    std::vector<long> sleeps;
    bool armed = false;
    // The empty logger and the injected sleep replace real waiting. Nothing is recorded as a row
    // effect until armed is set.
    VirtualReader reader(Config(), {}, [&](std::chrono::milliseconds ms) {
      sleeps.push_back(static_cast<long>(ms.count()));
      if (armed) row.meanwhile(*this, *self);
    });
    self = &reader;
    Bytes answer;
    // The select runs before any delay is configured, so only the update sleeps.
    ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
    WriteControl("delay_ms=50\n");
    armed = true;
    EXPECT_EQ(reader.Transmit(kUpdate9F04, answer), row.outcome);
    armed = false;
    // A 50 ms delay takes a single sleep. Contrast the 100 ms slices of a longer delay below.
    EXPECT_EQ(sleeps, std::vector<long>{50});
    if (row.outcome == Outcome::Ok) {
      EXPECT_EQ(answer, kOk);
      EXPECT_EQ(ImageBytes(), row.imageAfter);
    } else {
      // Each row removed the image first, so a failed update must leave no file at all.
      EXPECT_FALSE(fs::exists(Image())) << "no image is written";
    }
    // What the card holds, seen through the reader once the card is back.
    WriteControl("");
    ASSERT_TRUE(reader.CardPresent());
    ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
    ASSERT_EQ(reader.Transmit(kRead9F04, answer), Outcome::Ok);
    EXPECT_EQ(answer, (Bytes{row.imageAfter[0], row.imageAfter[1], 0x90, 0x00}));
  }
}

// A 60000 ms delay is slept in 100 ms slices with the control file checked between them. The card
// is pulled at the second slice, so the command ends after 200 ms.
TEST_F(SlowCard, APulledCardEndsALongDelayAtOnce) {
  std::vector<long> sleeps;
  VirtualReader reader(Config(), {}, [&](std::chrono::milliseconds ms) {
    sleeps.push_back(static_cast<long>(ms.count()));
    if (sleeps.size() == 2) WriteControl("card=absent\ndelay_ms=60000\n");
  });
  Bytes answer;
  ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
  WriteControl("delay_ms=60000\n");
  EXPECT_EQ(reader.Transmit(kUpdate9F04, answer), Outcome::NoCard);
  EXPECT_EQ(sleeps, (std::vector<long>{100, 100})) << "not the whole minute";
}

// The presence attribute is one byte, 02 with the card in and 00 with it pulled, and it follows
// the control file at once.
TEST_F(ReaderFolder, CardPresenceIsOneByte) {
  VirtualReader reader(Config());
  Bytes value;
  ASSERT_EQ(reader.GetAttribute(0x90300, value), Outcome::Ok);
  EXPECT_EQ(value, Bytes{0x02});
  WriteControl("card=absent\n");
  ASSERT_EQ(reader.GetAttribute(0x90300, value), Outcome::Ok);
  EXPECT_EQ(value, Bytes{0x00});
}

// A new factory_reset token puts the factory content back (FF FF) at the next poll. Writing the
// control file empty removes the token without resetting again, so the later "AB" write stays.
TEST_F(ReaderFolder, ClearingTheControlFileIsNoFactoryReset) {
  VirtualReader reader(Config());
  Bytes answer;
  ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
  ASSERT_EQ(reader.Transmit(kUpdate9F04, answer), Outcome::Ok);
  WriteControl("factory_reset=1\n");
  ASSERT_TRUE(reader.CardPresent());
  EXPECT_EQ(ImageBytes(), (Bytes{0xFF, 0xFF})) << "a new token restores the factory content";
  ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
  ASSERT_EQ(reader.Transmit(kUpdate9F04, answer), Outcome::Ok);
  WriteControl("");
  ASSERT_TRUE(reader.CardPresent());
  EXPECT_EQ(ImageBytes(), (Bytes{0x41, 0x42}));
}

// Each row: commands that work (the image is saved), then one whose change cannot be saved.
TEST_F(ReaderFolder, AChangeThatCannotBeSavedIsAMemoryFailureAndChangesNothing) {
  const Bytes kSelect9F01 = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x01};
  const Bytes kRead9F01 = {0xEE, 0xB0, 0x00, 0x00, 0x01};
  // Splits the header every three characters, so it needs single-space "XX XX" text. Each
  // non-empty value appends one PIN block.
  const auto pin = [](const std::string& header, const std::string& first,
                      const std::string& second = "") {
    Bytes command;
    for (std::size_t i = 0; i < header.size(); i += 3) {
      command.push_back(static_cast<std::uint8_t>(std::stoul(header.substr(i, 2), nullptr, 16)));
    }
    for (const std::string& value : {first, second}) {
      if (value.empty()) continue;
      const PinBlock block = MakePinBlock(value);
      command.insert(command.end(), block.begin(), block.end());
    }
    return command;
  };
  // Each wrong verify uses a try, which is itself a change to memory.
  const Bytes wrongChv1 = pin("EE 20 00 01 08", "0000");
  struct Row {
    const char* name;
    std::vector<Bytes> before;
    Bytes failing;
  };
  // Every failing command would change memory: file bytes, try counters, a PIN, the enabled flag,
  // or a blocked CHV that unblock revives.
  const std::vector<Row> rows = {
      {"update binary", {kSelect9F04}, kUpdate9F04},
      {"a wrong PIN's try", {}, wrongChv1},
      {"a right PIN resetting the counter", {wrongChv1}, pin("EE 20 00 01 08", "8059")},
      {"change PIN", {}, pin("EE 24 00 02 10", "2906", "1111")},
      {"disable CHV 1", {}, pin("EE 26 00 01 08", "8059")},
      {"unblock", {wrongChv1, wrongChv1, wrongChv1}, pin("EE 2C 00 00 10", "60418295", "1234")},
      {"a wrong PUK's try", {}, pin("EE 2C 00 02 10", "00000000", "1234")},
  };
  // The image sits in its own subfolder, so removing that folder makes every save fail with
  // ENOENT.
  const fs::path images = folder_ / "images";
  const std::string image = (images / "card-0.img").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directory(images);
    fs::remove(image);
    std::vector<std::string> log;
    VirtualReader reader(ReaderConfig{0, image, Control()},
                         [&](const std::string& text) { log.push_back(text); });
    Bytes answer;
    for (const Bytes& command : row.before)
      ASSERT_EQ(reader.Transmit(command, answer), Outcome::Ok);
    // When no earlier command changed memory, no file exists yet and the factory card stands for
    // the old state.
    const std::string imageBefore = ReadWholeFile(image).value_or(TelvarCard().SaveImage());

    fs::remove_all(images);  // the image's folder is gone: no save can work
    // The transport succeeds but the card answers 65 81. Sending the same command again gives 65
    // 81 again, because memory kept its old state.
    ASSERT_EQ(reader.Transmit(row.failing, answer), Outcome::Ok);
    EXPECT_EQ(answer, (Bytes{0x65, 0x81}));
    ASSERT_EQ(reader.Transmit(row.failing, answer), Outcome::Ok);
    EXPECT_EQ(answer, (Bytes{0x65, 0x81})) << "the same again: the card did not change";
    // Two failed saves give one log line, naming the image path and the ENOENT message.
    ASSERT_EQ(log.size(), 1u) << "the reason is logged once";
    EXPECT_THAT(log[0], HasSubstr(image));
    EXPECT_THAT(log[0], HasSubstr(std::error_code(ENOENT, std::generic_category()).message()));
    // A command that changes nothing still works; no access was granted by the failed one.
    ASSERT_EQ(reader.Transmit(kSelect9F01, answer), Outcome::Ok);
    EXPECT_EQ(answer, kOk);
    ASSERT_EQ(reader.Transmit(kRead9F01, answer), Outcome::Ok);
    EXPECT_EQ(answer, (Bytes{0x98, 0x04}));

    // Once the image can be saved again, the next change saves exactly the old memory plus
    // that change.
    fs::create_directory(images);
    // Writes 5A at offset 0x100 of 9F04. The expected image is the old one replayed with this same
    // select and write, compared as saved text.
    const Bytes probe = {0xEE, 0xD6, 0x01, 0x00, 0x01, 0x5A};
    ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
    ASSERT_EQ(reader.Transmit(probe, answer), Outcome::Ok);
    EXPECT_EQ(answer, kOk);
    auto expected = TelvarCard::LoadImage(imageBefore);
    ASSERT_TRUE(expected.has_value());
    expected->Process(kSelect9F04);
    expected->Process(probe);
    EXPECT_EQ(ReadWholeFile(image).value_or(""), expected->SaveImage());

    // After a save has worked, a new failure is logged again.
    fs::remove_all(images);
    ASSERT_EQ(reader.Transmit(kUpdate9F04, answer), Outcome::Ok);
    EXPECT_EQ(answer, (Bytes{0x65, 0x81}));
    EXPECT_EQ(log.size(), 2u) << "said again after a save that worked";
  }
}

// A process id that surely runs no more: a child that has exited and been reaped.
pid_t DeadPid() {
  // The child exits at once and waitpid reaps it, so no process runs under its id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The reader's writers leave files named card-0.img.tmp.<pid>. Opening removes those whose pid no
// longer runs, or is this process, and keeps other suffixes, other images and other extensions.
TEST_F(ReaderFolder, OpeningTheImageRemovesTheTemporaryFilesOfKilledWriters) {
  TelvarCard card;
  card.Process(kSelect9F04);
  card.Process(kUpdate9F04);
  // The real image is saved first with 41 42 in 9F04, so the check at the end shows it is loaded
  // and not removed.
  ASSERT_TRUE(WriteFileAtomically(Image(), card.SaveImage()));
  const std::string dead = std::to_string(DeadPid());
  struct Row {
    std::string name;
    bool removed;
  };
  const std::vector<Row> rows = {
      {"card-0.img.tmp." + dead, true},
      {"card-0.img.tmp." + std::to_string(::getpid()), true},  // this process is only opening
      {"card-0.img.tmp.1", false},                             // its writer still runs
      {"card-0.img.tmp.12ab", false},
      {"card-0.img.tmp.", false},
      {"card-1.img.tmp." + dead, false},  // another reader's image
      {"card-0.img.bak", false},
  };
  // Every row's file exists before the reader opens, so any later absence comes from the reader.
  for (const Row& row : rows) ASSERT_TRUE(WriteFileAtomically((folder_ / row.name).string(), "x"));

  VirtualReader reader(Config());
  for (const Row& row : rows) EXPECT_EQ(fs::exists(folder_ / row.name), !row.removed) << row.name;
  EXPECT_TRUE(fs::exists(Image()));
  Bytes answer;
  ASSERT_EQ(reader.Transmit(kSelect9F04, answer), Outcome::Ok);
  ASSERT_EQ(reader.Transmit(kRead9F04, answer), Outcome::Ok);
  EXPECT_EQ(answer, (Bytes{0x41, 0x42, 0x90, 0x00})) << "the image itself is loaded";
}

}  // namespace
}  // namespace telvar::sim
