#include "ui/Artwork.h"

#include <QHash>
#include <QIconEngine>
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

// Each picture is drawn once per size and kept: every window shows the same ones.
QPixmap Drawn(const QString& resource, const QSize& size) {
  static QHash<QString, QHash<QPair<int, int>, QPixmap>> drawn;
  QHash<QPair<int, int>, QPixmap>& sizes = drawn[resource];
  const QPair<int, int> key(size.width(), size.height());
  auto found = sizes.find(key);
  if (found == sizes.end()) found = sizes.insert(key, Render(resource, size));
  return *found;
}

// The window icon, drawn from its SVG at each size the first time that size is asked for: sharp
// at any size and scale, and nothing drawn for the sizes a platform never asks for.
class DrawnIcon : public QIconEngine {
 public:
  explicit DrawnIcon(QString resource) : resource_(std::move(resource)) {}

  QIconEngine* clone() const override { return new DrawnIcon(resource_); }
  QString key() const override { return QStringLiteral("DrawnIcon"); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = qMin(size.width(), size.height());
    return QSize(side, side);
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(32, 32), QSize(64, 64)};
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize square = actualSize(size, mode, state);
    return square.isEmpty() ? QPixmap() : Drawn(resource_, square);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    QPixmap picture = pixmap(rect.size() * scale, mode, state);
    picture.setDevicePixelRatio(scale);
    painter->drawPixmap(rect, picture);
  }

 private:
  QString resource_;
};

}  // namespace

QPixmap Logo(const QSize& size) {
  return Drawn(QStringLiteral(":/telvar/logo.svg"), size);
}

QLabel* LogoLabel(QWidget* parent, int left, int top) {
  auto* logo = MakePlaced<QLabel>(parent, "LogoImage", left, top, 2610, 555);
  logo->setPixmap(Logo(logo->size()));
  logo->setToolTip(QStringLiteral("TELVAR memory card SDK"));
  logo->setAccessibleName(QStringLiteral("TELVAR logo"));
  return logo;
}

QIcon WindowIcon() {
  static const QIcon icon(new DrawnIcon(QStringLiteral(":/telvar/icon.svg")));
  return icon;
}

}  // namespace telvar::ui
