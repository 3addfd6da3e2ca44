#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "about/AboutWindow.h"
#include "about/SystemInfoRegistry.h"
#include "tests/support/GuiHelpers.h"
#include "ui/Layout.h"

namespace telvar {
namespace {

class NoLauncher : public ProgramLauncherPort {
 public:
  bool IsOrdinaryFile(const std::string&) override { return false; }
  bool StartProgram(const std::string& program) override {
    started.push_back(program);
    return true;
  }
  std::vector<std::string> started;
};

TEST(AboutGui, ShowsTitleVersionStatusAndFocusesSystemInfo) {
  SystemInfoRegistry registry("");
  NoLauncher launcher;
  testing::MessageRecorder boxes;
  About about(registry, launcher);
  EXPECT_EQ(about.windowTitle(), "About TELVAR-SDK");
  EXPECT_EQ(about.size(), QSize(ui::Twips(6120), ui::Twips(3855)));
  EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), "TELVAR-SDK");
  EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), " Ver: 1.0.3");
  EXPECT_EQ(about.findChild<QLabel*>("Label1")->text(), "Reader :  OK");
  EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->palette().color(QPalette::WindowText),
            QColor(0, 0, 255));

  QWidget* focused = nullptr;
  testing::WhenModal([&](QWidget*) {
    focused = QApplication::focusWidget();
    focused->setProperty("wasFocused", true);
    static_cast<QPushButton*>(focused)->click();  // System Info: nothing is installed here
    about.findChild<QPushButton*>("cmdOK")->click();
  });
  about.exec();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName(), "cmdSysInfo");
  EXPECT_EQ(boxes.Texts(), QStringList({"System Information Is Unavailable At This Time"}));
  EXPECT_TRUE(launcher.started.empty());
}

}  // namespace
}  // namespace telvar
