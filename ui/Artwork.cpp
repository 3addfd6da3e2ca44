#include "ui/Artwork.h"

#include <QPainter>
#include <QSvgRenderer>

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

QPixmap Logo(const QSize& size) { return Render(QStringLiteral(":/telvar/logo.svg"), size); }

QIcon WindowIcon() {
  QIcon icon;
  for (int side : {16, 32, 48, 64}) icon.addPixmap(Render(QStringLiteral(":/telvar/icon.svg"), QSize(side, side)));
  return icon;
}

}  // namespace telvar::ui
