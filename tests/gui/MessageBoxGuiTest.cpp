// The program's message boxes as the user meets them: real QMessageBox windows, offscreen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScreen>
#include <QWidget>

#include "tests/support/GuiHelpers.h"
#include "ui/MessageBox.h"
#include "ui/ProgramStyle.h"

namespace telvar {
namespace {

struct SeenBox {
  QRect frame;
  QStringList buttonTexts;
  bool buttonHasIcon = true;
  bool okIsDefault = false;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
};

// Shows a box through the program's wrapper, records what it looks like, and closes it with its
// button. Returns once the box's modal loop has ended.
SeenBox ShowAndRecord(QWidget* parent, const std::string& text, MessageIcon icon) {
  SeenBox seen;
  bool answered = false;
  testing::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    answered = true;
    seen.frame = box->frameGeometry();
    seen.icon = box->icon();
    seen.title = box->windowTitle();
    seen.text = box->text();
    for (QAbstractButton* button : box->buttons()) {
      seen.buttonTexts << button->text();
      seen.buttonHasIcon = !button->icon().isNull();
    }
    seen.okIsDefault = box->defaultButton() != nullptr;
    box->buttons().front()->click();
  });
  ui::ShowMessage(parent, text, icon);
  EXPECT_TRUE(answered);
  return seen;
}

// A style that puts icons on dialog buttons, as the desktop themes do that draw a green arrow on
// OK; the application's own style is back afterwards.
class ButtonIconStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

class StyleWithButtonIcons {
 public:
  StyleWithButtonIcons() { QApplication::setStyle(new ButtonIconStyle); }
  ~StyleWithButtonIcons() { ui::SetUpProgramStyle(); }
  StyleWithButtonIcons(const StyleWithButtonIcons&) = delete;
  StyleWithButtonIcons& operator=(const StyleWithButtonIcons&) = delete;
};

TEST(MessageBoxGui, HasOnlyAPlainOkButtonAndTheAskedIcon) {
  const StyleWithButtonIcons style;
  const std::vector<std::pair<MessageIcon, QMessageBox::Icon>> cases = {
      {MessageIcon::None, QMessageBox::NoIcon},
      {MessageIcon::Information, QMessageBox::Information},
      {MessageIcon::Critical, QMessageBox::Critical},
  };
  for (const auto& [icon, boxIcon] : cases) {
    SCOPED_TRACE(static_cast<int>(icon));
    const SeenBox seen = ShowAndRecord(nullptr, "Line one\r\nLine two", icon);
    EXPECT_EQ(seen.buttonTexts, QStringList({"OK"}));
    EXPECT_FALSE(seen.buttonHasIcon);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_EQ(seen.icon, boxIcon);
    EXPECT_EQ(seen.title, "TELVAR-SDK");
    EXPECT_EQ(seen.text, "Line one\nLine two");
  }
}

TEST(MessageBoxGui, IsCentredOnItsWindowOrOnTheScreenWhileTheWindowIsNotShown) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  // Off the screen's centre, so that the two placements cannot coincide.
  window.setGeometry(screen.x() + 20, screen.y() + 30, screen.width() / 2, screen.height() / 2);
  auto* child = new QWidget(&window);
  child->setGeometry(10, 10, 50, 20);

  struct Case {
    const char* name;
    bool shown;
    QPoint centre;
  };
  for (const Case& c :
       {Case{"not shown yet", false, screen.center()}, Case{"shown", true, QPoint()}}) {
    SCOPED_TRACE(c.name);
    if (c.shown) {
      window.show();
      ASSERT_TRUE(testing::WaitUntil([&] { return window.isVisible(); }));
    }
    const QPoint expected = c.shown ? window.frameGeometry().center() : c.centre;
    // The box's parent is a widget inside the window, as the windows' own boxes are.
    const SeenBox seen = ShowAndRecord(child, "Cannot establish connection", MessageIcon::None);
    EXPECT_LE((seen.frame.center() - expected).manhattanLength(), 4)
        << "box at " << seen.frame.center().x() << "," << seen.frame.center().y() << ", expected "
        << expected.x() << "," << expected.y();
  }
}

}  // namespace
}  // namespace telvar
