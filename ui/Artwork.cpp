#include "ui/Artwork.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPair>
#include <QSvgRenderer>

#include "ui/Layout.h"

namespace telvar::ui {

namespace {

QPixmap Render(const QString& resource, const QSize& size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

}  // namespace

// Each picture is drawn once per size and kept: every window shows the same ones.
QPixmap Logo(const QSize& size) {
  static QHash<QPair<int, int>, QPixmap> drawn;
  const QPair<int, int> key(size.width(), size.height());
  auto found = drawn.find(key);
  if (found == drawn.end())
    found = drawn.insert(key, Render(QStringLiteral(":/telvar/logo.svg"), size));
  return *found;
}

QLabel* LogoLabel(QWidget* parent, int left, int top) {
  auto* logo = MakePlaced<QLabel>(parent, "LogoImage", left, top, 2610, 555);
  logo->setPixmap(Logo(logo->size()));
  logo->setToolTip(QStringLiteral("TELVAR memory card SDK"));
  logo->setAccessibleName(QStringLiteral("TELVAR logo"));
  return logo;
}

QIcon WindowIcon() {
  static const QIcon icon = [] {
    QIcon drawn;
    for (int side : {16, 32, 64})
      drawn.addPixmap(Render(QStringLiteral(":/telvar/icon.svg"), QSize(side, side)));
    return drawn;
  }();
  return icon;
}

}  // namespace telvar::ui
