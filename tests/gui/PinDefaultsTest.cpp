#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "panel/PinDefaults.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;

// A settings folder of the test's own; QSettings finds it through XDG_CONFIG_HOME (read once
// per process, so every case of this file shares it).
class PinDefaultsSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder =
        std::filesystem::temp_directory_path() / ("telvar-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "TELVAR");
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

  static std::filesystem::path File() { return folder / "TELVAR" / "TELVAR-SDK.conf"; }

  // Writes the settings file; each write gets a later time, so that QSettings (which keeps a
  // file it has read until its size or time changes) reads it again.
  static void Write(const std::string& text) {
    static int writes = 0;
    {
      std::ofstream file(File(), std::ios::binary | std::ios::trunc);
      file << text;
    }
    std::filesystem::last_write_time(
        File(), std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++writes));
  }

  static std::filesystem::path folder;
  testing::MessageRecorder boxes;
  ui::WidgetMessageBoxes port{nullptr};
};

std::filesystem::path PinDefaultsSettings::folder;

TEST_F(PinDefaultsSettings, AreReadFromTheSettingsFileAndFallBackToTheFactoryValues) {
  Write("[PinDefaults]\nChv2=1357\nPuk=24681357\n");
  const PinDefaults defaults = LoadPinDefaults(port);
  EXPECT_EQ(defaults.chv1, "8059");
  EXPECT_EQ(defaults.chv2, "1357");
  EXPECT_EQ(defaults.newPin, "7373");
  EXPECT_EQ(defaults.puk, "24681357");
  EXPECT_TRUE(boxes.boxes.empty());
  // Reading wrote nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "TELVAR"),
                          std::filesystem::directory_iterator()),
            1);
}

// Every value goes to the card exactly as the dialog offers it, so a value the dialog could not
// hold unchanged is never offered: the factory value stands, and the user is told which setting
// was not used and why (the value itself, perhaps a PIN, is not shown).
TEST_F(PinDefaultsSettings, AValueTheDialogCouldNotHoldUnchangedIsNotUsedAndTheUserIsTold) {
  const std::string in = " in " + File().string();
  const struct {
    std::string lines;
    PinDefaults expected;
    std::vector<std::string> told;  // one line each, in the one message
  } cases[] = {
      {"Chv1=123456789",
       {},
       {"PinDefaults/Chv1" + in + " is not used: it holds more than 8 characters"}},
      {"Chv2=80,59", {}, {"PinDefaults/Chv2" + in + " is not used: a comma makes it a list"}},
      {"Chv1=\xE2\x82\xACuro1",
       {},
       {"PinDefaults/Chv1" + in + " is not used: it holds a character outside Latin-1"}},
      {"Puk=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x10)",
       {},
       {"PinDefaults/Puk" + in + " is not used: it is not plain text"}},
      {"NewPin=", {}, {"PinDefaults/NewPin" + in + " is not used: it is empty"}},
      {"Chv1=caf\xC3\xA9\nChv2=\"12,34\"\nNewPin=12345678\nPuk= 1 2 ",
       {"caf\xE9", "12,34", "12345678", "1 2"},
       {}},
      {"Chv1=123456789\nChv2=1357\nNewPin=1,2\nPuk=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x10)",
       {"8059", "1357", "7373", "60418295"},
       {"PinDefaults/Chv1" + in + " is not used: it holds more than 8 characters",
        "PinDefaults/NewPin" + in + " is not used: a comma makes it a list",
        "PinDefaults/Puk" + in + " is not used: it is not plain text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Write("[PinDefaults]\n" + c.lines + "\n");
    boxes.boxes.clear();
    const PinDefaults defaults = LoadPinDefaults(port);
    EXPECT_EQ(defaults.chv1, c.expected.chv1);
    EXPECT_EQ(defaults.chv2, c.expected.chv2);
    EXPECT_EQ(defaults.newPin, c.expected.newPin);
    EXPECT_EQ(defaults.puk, c.expected.puk);
    if (c.told.empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const QStringList lines = boxes.boxes[0].text.split('\n');
    ASSERT_EQ(lines.size(), static_cast<int>(c.told.size())) << boxes.boxes[0].text.toStdString();
    for (std::size_t i = 0; i < c.told.size(); ++i) {
      EXPECT_EQ(lines[static_cast<int>(i)].toStdString(),
                c.told[i] + "; the PIN dialog offers the factory value.");
    }
  }
}

}  // namespace
}  // namespace telvar
