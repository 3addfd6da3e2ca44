#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "panel/PinDefaults.h"

namespace telvar {
namespace {

TEST(PinDefaultsSettings, AreReadFromTheSettingsFileAndFallBackToTheFactoryValues) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("telvar-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "TELVAR");
  {
    std::ofstream file(folder / "TELVAR" / "TELVAR-SDK.conf");
    file << "[PinDefaults]\nChv2=1357\nPuk=24681357\n";
  }
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  const PinDefaults defaults = LoadPinDefaults();
  EXPECT_EQ(defaults.chv1, "8059");
  EXPECT_EQ(defaults.chv2, "1357");
  EXPECT_EQ(defaults.newPin, "7373");
  EXPECT_EQ(defaults.puk, "24681357");
  // Reading wrote nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "TELVAR"),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace telvar
