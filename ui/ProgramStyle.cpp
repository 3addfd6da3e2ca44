#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

namespace telvar::ui {

namespace {

// A style's standard icon, fetched from the style only once it is drawn.
class DeferredStandardIcon : public QIconEngine {
 public:
  DeferredStandardIcon(QStyle* style, QStyle::StandardPixmap which)
      : style_(style), which_(which) {}

  QIconEngine* clone() const override { return new DeferredStandardIcon(style_, which_); }
  QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
  // The standard pictures are square, drawn at any size asked for: no need to fetch them to
  // say how big they are (a tool button asks while it is laid out).
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Fetched().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Fetched().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Fetched().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Fetched().availableSizes(mode, state);
  }

 private:
  const QIcon& Fetched() {
    if (!fetched_ && style_ != nullptr) {
      icon_ = style_->standardIcon(which_);
      fetched_ = true;
    }
    return icon_;
  }

  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  QIcon icon_;
  bool fetched_ = false;
};

// Every menu bar makes a button for menus that do not fit, and Qt's own style reads that
// button's arrow from image files at once; reading them loads every image format plugin (in
// the main window, a twentieth of the start-up and memory for four libraries). The program's
// menus always fit, so the arrow is left until it is drawn.
class ProgramStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
      return QIcon(new DeferredStandardIcon(baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

}  // namespace

void SetUpProgramStyle() {
  QApplication::setStyle(new ProgramStyle);
}

}  // namespace telvar::ui
