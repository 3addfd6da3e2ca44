#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

class QLabel;
class QWidget;

namespace telvar::ui {

// The TELVAR logo and the windows' icon, drawn from our own SVG pictures.
QPixmap Logo(const QSize& size);
QIcon WindowIcon();

// The logo as the windows place it: a label of 2610 x 555 twips at (left, top), with its tip.
QLabel* LogoLabel(QWidget* parent, int left, int top);

}  // namespace telvar::ui
