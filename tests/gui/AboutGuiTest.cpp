#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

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

// Enter clicks whichever button has the focus, and neither is ever the default: not when the
// window shows, nor after a real message box (System Info finds nothing here) closed over it.
TEST(AboutGui, EnterClicksTheFocusedButtonAndNeitherIsTheDefault) {
  SystemInfoRegistry registry("");
  NoLauncher launcher;
  About about(registry, launcher);
  auto* sysInfo = about.findChild<QPushButton*>("cmdSysInfo");
  auto* ok = about.findChild<QPushButton*>("cmdOK");
  const auto neitherIsDefault = [&](const char* when) {
    for (QPushButton* button : {sysInfo, ok}) {
      EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString() << " " << when;
      EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString() << " " << when;
    }
  };

  QStringList boxTexts;
  int sysInfoClicks = -1;
  int okClicks = -1;
  testing::WhenModal([&](QWidget*) {
    neitherIsDefault("on show");
    // The About window is modal too: wait for the box itself.
    auto* boxWatch = new QTimer(&about);
    QObject::connect(boxWatch, &QTimer::timeout, [&boxTexts] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxTexts << box->text();
        box->close();
      }
    });
    boxWatch->start(5);
    sysInfoClicks = testing::ClicksFromEnter(sysInfo);
    neitherIsDefault("after the message box");
    okClicks = testing::ClicksFromEnter(ok);
  });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
  EXPECT_EQ(boxTexts, QStringList(2, "System Information Is Unavailable At This Time"));
  EXPECT_EQ(sysInfoClicks, 2);
  EXPECT_EQ(okClicks, 1) << "the first Enter closes the window";
}

// Centred on the screen by its outer size, as the PIN dialog (tests/gui/window_manager_test.sh
// runs this again under a window manager).
TEST(AboutGui, OpensCentredOnTheScreenByItsFrame) {
  SystemInfoRegistry registry("");
  NoLauncher launcher;
  QWidget owner;  // the card panel
  owner.resize(400, 300);
  testing::ShowFramed(owner);
  About about(registry, launcher, &owner);
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    const testing::ModalPlacement placed = testing::PlacementOfModal(owner, [&] { about.exec(); });
    ASSERT_FALSE(placed.frame.isNull());
    ASSERT_EQ(placed.framed, testing::Framed(owner));
    EXPECT_NEAR(placed.frame.center().x(), placed.screen.center().x(), 2);
    EXPECT_NEAR(placed.frame.center().y(), placed.screen.center().y(), 2);
  }
}

}  // namespace
}  // namespace telvar
