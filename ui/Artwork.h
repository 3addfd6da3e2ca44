#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace telvar::ui {

// The TELVAR logo and the windows' icon, drawn from our own SVG pictures.
QPixmap Logo(const QSize& size);
QIcon WindowIcon();

}  // namespace telvar::ui
