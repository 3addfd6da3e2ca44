#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;

namespace telvar::ui {

// Positions and sizes are given in twips (1/1440 inch) and mapped through the screen's logical
// DPI, so the windows keep their proportions on every screen.
int Twips(int twips);
QRect TwipsRect(int left, int top, int width, int height);
void Place(QWidget* widget, int left, int top, int width, int height);

// Makes a widget with its object name (the name the windows' tables give it), placed in twips.
template <typename Widget>
Widget* MakePlaced(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  Place(widget, left, top, width, height);
  return widget;
}

// The same for a widget with a caption (buttons, options).
template <typename Widget>
Widget* MakeCaptioned(QWidget* parent, const char* name, const QString& caption, int left, int top,
                      int width, int height) {
  auto* widget = MakePlaced<Widget>(parent, name, left, top, width, height);
  widget->setText(caption);
  return widget;
}

// Moves a window to the middle of its screen (the PIN dialog and About open there).
void CentreOnScreen(QWidget* window);

// True, with the event ignored, for Esc: the windows without a cancel button do not close on it.
bool IgnoreEscape(QKeyEvent* event);

// Makes Enter (Return, or Enter on the keypad) click this button while it has the focus, as Space
// does, without making it a default button. The windows that have no default button behave so on
// the platform the program comes from; in a QDialog, pair it with setAutoDefault(false), or Qt
// promotes a button to a default of its own.
void ClickOnEnter(QAbstractButton* button);

// Maps the fonts the windows name to the closest ones the platform has, and makes the
// windows' default face (MS Sans Serif 8 pt, or its closest match) the program's font.
// Call once, after the QApplication exists.
void SetUpProgramFonts();
QFont ProgramFont(const QString& family, double points, bool bold);

}  // namespace telvar::ui
