// Runs GoogleTest inside a QApplication, offscreen unless a platform is named.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/Layout.h"
#include "ui/ProgramStyle.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  telvar::ui::SetUpProgramStyle();
  telvar::ui::SetUpProgramFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
