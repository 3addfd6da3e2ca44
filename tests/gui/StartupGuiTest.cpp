/*
 * Tests the program's startup against a fake PC/SC service: the fixture builds the main window
 * over that fake, a card module and an exchange buffer, and counts calls to its end-program hook
 * instead of letting the program end. Each test queues a ListReaders reply, then `Load` answers
 * the modal reader window from a callback while the window loads. Message boxes go to a recorder,
 * so tests check their text and icon. One test checks that the window icon and the style's toolbar
 * arrow draw pixels at the sizes asked for.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>

#include "panel/TELVAR.h"
#include "readers/PCSCFrm.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;

class StartupGui : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TELVAR>(pcsc, card, exchange);
    // Counting endings lets a test check how many times, if any, the program would have ended.
    window->SetEndProgram([this] { ++endings; });
  }

  void ListReaders(const std::string& list) {
    FakeReply reply;
    reply.text = list;
    // The reply must be queued before `Load`, which reads the reader list while the reader window
    // opens.
    pcsc.Queue("ListReaders", reply);
  }

  // Loads the main window; `inReaderWindow` acts in the modal reader window, then closes it.
  void Load(std::function<void(QWidget*)> inReaderWindow = nullptr) {
    // The callback is registered first because `Load` blocks while the reader window is modal;
    // clicking Command1 closes that window.
    testing::WhenModal([inReaderWindow](QWidget* readers) {
      if (inReaderWindow) inReaderWindow(readers);
      readers->findChild<QPushButton*>("Command1")->click();
    });
    window->Load();
  }

  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  MessageRecorder boxes;
  // Declared last, so it is destroyed before the fake service, card and exchange it refers to.
  std::unique_ptr<TELVAR> window;
  int endings = 0;
};

// The share of a picture's pixels that are not transparent.
double Covered(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
  }
  // A null image has no pixels, so its loops add nothing and this check avoids dividing by zero.
  // For example, 64 opaque pixels in a 16x16 image give 0.25.
  return image.isNull() ? 0 : double(opaque) / (image.width() * image.height());
}

// The pictures drawn only once they are asked for are drawn then, at the size asked for.
TEST(StartupArtwork, PicturesLeftUntilShownAreDrawnWhenAskedFor) {
  for (int side : {16, 32, 48, 100}) {
    const QPixmap icon = ui::WindowIcon().pixmap(QSize(side, side));
    EXPECT_EQ(icon.size(), QSize(side, side));
    EXPECT_GT(Covered(icon), 0.2) << side << " pixels: the TELVAR icon is drawn";
  }
  const QIcon arrow =
      QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  EXPECT_GT(Covered(arrow.pixmap(QSize(16, 16))), 0.0) << "the menu bar's overflow arrow";
}

TEST_F(StartupGui, WithAReaderTheCardPanelOpens) {
  // A list of NUL-separated names ends with two NULs: 30 characters plus two make 32. The explicit
  // length keeps the NULs, which the plain literal would cut off.
  ListReaders(std::string("TELVAR Virtual Reader T0 00 00\0\0", 32));
  QString shownCaption;
  Load([&](QWidget* readers) { shownCaption = readers->windowTitle(); });
  EXPECT_EQ(shownCaption, "Please select PCSC Reader Unit");
  EXPECT_EQ(endings, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(card.ReaderName, "TELVAR Virtual Reader T0 00 00");

  EXPECT_TRUE(window->windowTitle().startsWith("TELVAR SDK "));
  EXPECT_EQ(window->findChild<QLabel*>("lblVersion")->text(),
            " Ver: 1.0.3     24-April-2007        ");
  const auto options = window->findChildren<QRadioButton*>("Option1");
  ASSERT_EQ(options.size(), 5);
  EXPECT_TRUE(options[0]->isChecked());
  EXPECT_EQ(options[4]->text(), "9F 04");
  EXPECT_EQ(window->centralWidget()->size(), QSize(ui::Twips(12615), ui::Twips(7560)));
  EXPECT_EQ(window->pos().y(), ui::Twips(10));
  EXPECT_EQ(window->findChild<QScrollBar*>("HScroll1")->maximum(), 2000);
  EXPECT_EQ(window->findChild<QScrollBar*>("HScroll2")->maximum(), 250);
  for (const char* name :
       {"Cmd_SelectFile", "Cmd_ReadBin", "Command1", "Cmd_WriteBin", "Cmd_VerifyPin",
        "Cmd_EnableCHV", "CMD_UnblockCHV", "Cmd_VerifyCHV2", "Cmd_ChangeCHV2", "CMD_UnblockCHV2",
        "Cmd_ChangeCHV", "Cmd_DisableCHV"}) {
    EXPECT_NE(window->findChild<QPushButton*>(name), nullptr) << name;
  }
}

TEST_F(StartupGui, WithoutAReaderTheProgramSaysSoAndEnds) {
  // An empty list leaves the Connect button disabled and the program ends after one box.
  ListReaders("");
  bool connectEnabled = true;
  Load([&](QWidget* readers) {
    connectEnabled = readers->findChild<QPushButton*>("CardConnect")->isEnabled();
  });
  EXPECT_FALSE(connectEnabled);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No reader found. Software will now exit");
  EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::None);
  EXPECT_EQ(endings, 1);
}

TEST_F(StartupGui, AReaderBoxClearedBeforeConnectEndsTheProgramToo) {
  ListReaders(std::string("R\0\0", 3));
  Load([](QWidget* readers) {
    // With the box cleared, Connect asks for a reader, and the window then closes without one.
    readers->findChild<QComboBox*>("ReaderListCombo")->setEditText("");
    readers->findChild<QPushButton*>("CardConnect")->click();
  });
  EXPECT_EQ(boxes.Texts(),
            QStringList({"Please select a reader", "No reader found. Software will now exit"}));
  EXPECT_EQ(endings, 1);
}

TEST_F(StartupGui, ExitAndTheCloseBoxEndTheProgramWithoutTeardown) {
  ListReaders(std::string("R\0\0", 3));
  Load();
  window->show();
  QAction* exit = window->findChild<QAction*>("mExit");
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->shortcut(), QKeySequence("Ctrl+X"));
  exit->trigger();
  EXPECT_EQ(endings, 1);
  window->close();
  EXPECT_EQ(endings, 2);
  // Zero ReleaseContext calls show that ending through Exit or the close box skips releasing the
  // context.
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 0) << "the reader window's teardown does not run";
  EXPECT_EQ(window->findChild<QAction*>("mAbout")->shortcut(), QKeySequence("Ctrl+A"));
}

}  // namespace
}  // namespace telvar
