// Every window as a screen reader and a keyboard user meet it: the accessibility tree names
// every control, Tab reaches every input in order, and the focus shows wherever it is.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "about/AboutWindow.h"
#include "about/SystemInfoRegistry.h"
#include "data/CardDataWindow.h"
#include "panel/TELVAR.h"
#include "pin/PinForm.h"
#include "readers/CardConnectForm.h"
#include "readers/PCSCFrm.h"
#include "session/CardWait.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/KeyboardHelpers.h"
#include "trace/PcscTrace.h"
#include "trace/TraceWindow.h"
#include "ui/Accessibility.h"

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::FocusName;
using testing::Press;

// Controls a user acts on; each needs a name. Pictures need one too, to be told apart.
bool NeedsName(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ScrollBar:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::Graphic:
      return true;
    default:
      return false;
  }
}

struct Walk {
  QStringList unnamed;  // where each control without a name sits
  int named = 0;
};

// A label tied to the control (a buddy) names it too: on Linux screen readers take an editable
// combo box's name from it, Qt giving the box's text as its name.
bool HasLabel(QAccessibleInterface* node) {
  for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
    Q_UNUSED(relation);
    if (label != nullptr && !label->text(QAccessible::Name).trimmed().isEmpty()) return true;
  }
  return false;
}

// Walks the tree below `node` as a screen reader does, hidden parts too (a combo box's list, a
// closed menu, a scroll bar not needed yet): the desktop's accessibility bus shows them all.
void WalkTree(QAccessibleInterface* node, const QString& path, Walk& walk, int depth = 0) {
  if (node == nullptr || depth > 40) return;
  const QAccessible::Role role = node->role();
  const QString objectName = node->object() ? node->object()->objectName() : QString();
  const QString here = path + QStringLiteral("/%1(%2)").arg(int(role), 0, 16).arg(objectName);
  if (NeedsName(role)) {
    if (node->text(QAccessible::Name).trimmed().isEmpty() && !HasLabel(node))
      walk.unnamed << here;
    else
      ++walk.named;
  }
  for (int i = 0; i < node->childCount(); ++i) WalkTree(node->child(i), here, walk, depth + 1);
}

// The names a screen reader may give a widget: its own, and its labels'.
QStringList AccessibleNames(QWidget* widget) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  QStringList names{widget->accessibleName(), node->text(QAccessible::Name)};
  for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
    Q_UNUSED(relation);
    names << label->text(QAccessible::Name);
  }
  return names;
}

Walk WalkWindow(QWidget* window) {
  Walk walk;
  WalkTree(QAccessible::queryAccessibleInterface(window), QString(), walk);
  return walk;
}

std::vector<std::string> NoAtrList() {
  return {};
}

class NoLauncher : public ProgramLauncherPort {
 public:
  bool IsOrdinaryFile(const std::string&) override { return false; }
  bool StartProgram(const std::string&) override { return false; }
};

// The windows, each opened as the program opens it, with enough text in its text areas to bring
// their scroll bars out.
class EveryWindow : public ::testing::Test {
 protected:
  struct Window {
    const char* title;
    std::function<std::unique_ptr<QWidget>()> open;
    // Names given here (accessible names, or buddy labels' texts), by object name.
    std::vector<std::pair<QString, QString>> names;
    // The Tab order from the control that has the focus when the window opens.
    QStringList tabOrder;
  };

  EveryWindow() {
    FakeReply readers;
    readers.text =
        std::string("TELVAR Virtual Reader T0 00 00\0TELVAR Virtual Reader T1 01 00\0\0", 63);
    pcsc.SetDefault("ListReaders", readers);
    for (int i = 0; i < 60; ++i) {
      TraceEntry entry;
      entry.call = "SCardTransmit";
      entry.arguments = std::string(200, 'a');
      trace.Append(entry);
    }
  }

  static QString Lines(int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += QStringLiteral("line %1\n").arg(i);
    return text;
  }

  std::vector<Window> Windows() {
    return {
        {"reader window",
         [this] {
           auto window = std::make_unique<PCSCFrm>(pcsc, card, nullptr, &trace);
           window->Load();
           window->findChild<QTextEdit*>("Message")->setPlainText(Lines(60));
           return window;
         },
         {{"ReaderListCombo", "Reader"},
          {"ReaderListCombo", "Select a Reader :"},
          {"Message", "Messages"},
          {"LogoImage", "TELVAR logo"}},
         {"ReaderListCombo", "CardConnect", "CardDisconnect", "BtnGetVersion", "BtnGetAttrib",
          "BtnClearContents", "Message", "BtnTrace", "Command1"}},
        {"connect options dialog",
         [] {
           auto window = std::make_unique<CardConnectForm>();
           window->findChild<QTimer*>("Timer1")->stop();  // it would close itself
           return window;
         },
         {{"ModeOfConnection", "Select a mode"}, {"ProtocolSelction", "Select a protocol"}},
         {}},
        {"card panel",
         [this] {
           auto window = std::make_unique<TELVAR>(pcsc, card, exchange, PinDefaults(), &trace);
           window->SetEndProgram([] {});
           window->findChildren<QRadioButton*>("Option1")[0]->setChecked(true);  // as at load
           window->findChild<QPlainTextEdit*>("Text2")->setPlainText(Lines(30));
           return window;
         },
         {{"Text2", "Card data"},
          {"HScroll1", "Offset"},
          {"HScroll1", "Offset:"},
          {"HScroll2", "Length"},
          {"HScroll2", "Length: "},
          {"LogoImage", "TELVAR logo"}},
         {"Cmd_SelectFile", "Option1", "Cmd_ReadBin", "Command1", "Cmd_WriteBin", "HScroll1",
          "HScroll2", "Text2", "Cmd_VerifyPin", "Cmd_ChangeCHV", "Cmd_EnableCHV", "Cmd_DisableCHV",
          "CMD_UnblockCHV", "Cmd_VerifyCHV2", "Cmd_ChangeCHV2", "CMD_UnblockCHV2"}},
        {"PIN dialog",
         [] { return std::make_unique<PinForm>("8059", QStringLiteral("Enter CHV 1")); },
         {{"PinAscii", "PIN in characters"}, {"PinHex", "PIN in hex digits"}},
         // The group of options is one stop, its checked option; the disabled box is none.
         {"Check1", "PinAscii", "OpASCII", "Command1"}},
        {"About",
         [this] { return std::make_unique<About>(registry, launcher); },
         {{"picIcon", "TELVAR logo"}},
         {"cmdSysInfo", "cmdOK"}},
        {"Card Data window",
         [this] { return std::make_unique<ui::CardDataWindow>(pcsc, card, nullptr, NoAtrList()); },
         {},
         {}},
        {"wait for the card",
         [] { return ui::MakeCardWaitDialog(nullptr); },
         {{"CardWaitCancel", "Cancel waiting for the card"}},
         {"CardWaitCancel", "CardWaitText"}},
        {"trace window",
         [this] { return std::make_unique<ui::TraceWindow>(trace); },
         {{"TraceText", "PC/SC calls"}},
         {"TraceText", "CopyButton", "SaveButton", "ClearButton", "CloseButton"}},
    };
  }

  static void ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  PcscTrace trace;
  SystemInfoRegistry registry{""};
  NoLauncher launcher;
  testing::MessageRecorder boxes;
};

TEST_F(EveryWindow, NamesEveryControlForScreenReaders) {
  for (const Window& entry : Windows()) {
    SCOPED_TRACE(entry.title);
    std::unique_ptr<QWidget> window = entry.open();
    ShowActive(window.get());
    const Walk walk = WalkWindow(window.get());
    EXPECT_TRUE(walk.unnamed.isEmpty()) << walk.unnamed.join('\n').toStdString();
    EXPECT_GT(walk.named, 0) << "the walk found the controls";
    for (const auto& [objectName, name] : entry.names) {
      auto* widget = window->findChild<QWidget*>(objectName);
      ASSERT_NE(widget, nullptr) << objectName.toStdString();
      EXPECT_TRUE(AccessibleNames(widget).contains(name)) << objectName.toStdString();
    }
  }
}

TEST_F(EveryWindow, TheWalkFindsAControlWithoutAName) {
  QDialog window;
  auto* named = new QLineEdit(&window);
  named->setAccessibleName(QStringLiteral("Named"));
  auto* unnamed = new QLineEdit(&window);
  unnamed->setObjectName(QStringLiteral("nameless"));
  unnamed->move(0, 40);
  ShowActive(&window);
  const Walk walk = WalkWindow(&window);
  ASSERT_EQ(walk.unnamed.size(), 1);
  EXPECT_TRUE(walk.unnamed[0].endsWith("(nameless)")) << walk.unnamed[0].toStdString();
  EXPECT_EQ(walk.named, 1);
}

// Tab goes round every control that takes input, in the window's order, and each looks
// different while it has the focus.
TEST_F(EveryWindow, TabReachesEveryInputAndTheFocusShows) {
  for (const Window& entry : Windows()) {
    SCOPED_TRACE(entry.title);
    std::unique_ptr<QWidget> window = entry.open();
    ShowActive(window.get());
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "a control has the focus at the start";

    QStringList visited;
    QWidgetList reached;
    QWidget* first = QApplication::focusWidget();
    do {
      QWidget* focused = QApplication::focusWidget();
      const QImage withFocus = focused->grab().toImage();
      visited << FocusName();
      reached << focused;
      ASSERT_TRUE(Press(Qt::Key_Tab));
      ASSERT_NE(QApplication::focusWidget(), focused)
          << "Tab left " << visited.last().toStdString();
      EXPECT_TRUE(focused->grab().toImage() != withFocus)
          << visited.last().toStdString() << " shows no focus";
    } while (QApplication::focusWidget() != first && visited.size() < 40);
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab comes round";

    // Every enabled, visible control that takes the focus with Tab was on the way.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      const bool takesTab = (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                            widget->isVisibleTo(window.get()) && widget->focusProxy() == nullptr &&
                            !widget->isWindow();
      if (takesTab) {
        EXPECT_TRUE(reached.contains(widget)) << widget->objectName().toStdString() << " missed";
      }
    }
    if (!entry.tabOrder.isEmpty()) {
      EXPECT_EQ(visited, entry.tabOrder);
    }
  }
}

TEST(Sliders, MoveWithTheKeysOfAFocusedScrollBarAndReadTheirValueInHex) {
  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  TELVAR window(pcsc, card, exchange);
  window.SetEndProgram([] {});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* offset = window.findChild<QScrollBar*>("HScroll1");
  auto* box = window.findChild<QLabel*>("Label3");
  ASSERT_TRUE(testing::TabTo("HScroll1"));
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(offset);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::ScrollBar);

  struct Case {
    int from;
    Qt::Key key;
    int to;
    const char* shown;
  };
  const Case cases[] = {
      {1, Qt::Key_Right, 2, "0002"},       {1, Qt::Key_Down, 2, "0002"},
      {16, Qt::Key_Left, 15, "000F"},      {16, Qt::Key_Up, 15, "000F"},
      {1, Qt::Key_Left, 1, "0001"},        {1, Qt::Key_PageDown, 11, "000B"},
      {260, Qt::Key_PageUp, 250, "00FA"},  {1995, Qt::Key_PageDown, 2000, "07D0"},
      {700, Qt::Key_Home, 1, "0001"},      {1, Qt::Key_End, 2000, "07D0"},
      {2000, Qt::Key_Right, 2000, "07D0"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<char[]> keyName(QTest::toString(c.key));  // Qt's new[] copy
    SCOPED_TRACE(keyName.get());
    offset->setValue(c.from);
    ASSERT_TRUE(Press(c.key));
    EXPECT_EQ(offset->value(), c.to);
    EXPECT_EQ(box->text(), c.shown);
    EXPECT_EQ(reader->text(QAccessible::Value), c.shown);
    EXPECT_EQ(offset->accessibleDescription(), c.shown);
    EXPECT_EQ(reader->valueInterface()->currentValue().toInt(), c.to);
  }
  EXPECT_EQ(reader->text(QAccessible::Name), "Offset");
}

}  // namespace
}  // namespace telvar
