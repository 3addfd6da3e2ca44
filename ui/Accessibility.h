#pragma once

#include <QScrollBar>
#include <QString>
#include <functional>

class QAbstractScrollArea;
class QLabel;
class QPushButton;

namespace telvar::ui {

// A horizontal scroll bar that stands for a value, as the card panel's offset and length
// sliders do. Unlike Qt's scroll bars it takes the keyboard focus (Tab and click), shows it with
// a focus frame around its thumb, and moves with the keys the way a focused scroll bar control
// does on Windows: Left and Up one step back, Right and Down one step on, Page Up and Page Down
// a page, Home to the minimum, End to the maximum. Screen readers hear its value as the text the
// window shows for it (the accessible value text, and the accessible description for readers
// that only announce numbers).
class ValueScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit ValueScrollBar(QWidget* parent = nullptr);

  // How the value reads; the decimal number until set.
  void SetValueText(std::function<QString(int)> format);
  QString ValueText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateDescription();

  std::function<QString(int)> format_;
};

// Names a text area for screen readers, and its two scroll bars after it ("Card data vertical",
// "Card data horizontal"), which otherwise have no name at all.
void NameScrollArea(QAbstractScrollArea* area, const QString& name);

// Read-only text areas take the focus but, selectable by mouse alone, show no caret: made
// selectable by keyboard they show where the focus is, and keyboard users can select and copy.
void MakeReadableByKeyboard(QAbstractScrollArea* area);

// A window's push button, found by its object name; never a default button, so that Enter in
// another control does not press it by habit.
QPushButton* NamedButton(QWidget* parent, const char* objectName, const QString& caption);

// A caption for a control: screen readers take it as the control's name, and its & key moves
// the focus to the control.
QLabel* CaptionFor(QWidget* parent, const QString& caption, QWidget* control);

// Readies a window, once its controls are made, for the keyboard as on Windows:
// - the focus always shows. Fusion, Qt's style on Linux, draws the focus of buttons, options and
//   check boxes only once a key has moved the focus in their window; here it shows from the
//   moment the window opens, and after a click too;
// - a group of options is one Tab stop, its checked option; the arrows move within the group.
void SetUpKeyboard(QWidget* window);

}  // namespace telvar::ui
