#include "ui/Layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace telvar::ui {

int Twips(int twips) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(TwipsRect(left, top, width, height));
}

namespace {

// Asked of the platform window: the widget's own record of its frame is brought up to date only
// when the window next moves or resizes, which need not happen once the manager has framed it.
QMargins FrameMarginsOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

// The window manager frames a window only once it is on screen, so a dialog placing itself as
// it opens knows no frame of its own yet: it wears the one the manager gave the windows already
// on screen (the manager frames them all alike; Qt's dialogs place themselves the same way).
QMargins ExpectedFrameMargins(const QWidget* window) {
  QMargins margins = FrameMarginsOf(window);
  if (!margins.isNull()) return margins;
  QWidgetList others;
  if (const QWidget* owner = window->parentWidget()) others << owner->window();
  others << QApplication::topLevelWidgets();
  for (const QWidget* other : others) {
    if (other == window || !other->isVisible() || other->windowType() == Qt::Popup ||
        other->windowType() == Qt::ToolTip || (other->windowFlags() & Qt::FramelessWindowHint))
      continue;
    margins = FrameMarginsOf(other);
    if (!margins.isNull()) return margins;
  }
  return margins;
}

// Places the client area so that the window, framed as given, is centred on its screen.
void PlaceCentred(QWidget* window, const QMargins& frame) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize outer = window->size().grownBy(frame);
  const QPoint frameCorner(area.x() + (area.width() - outer.width()) / 2,
                           area.y() + (area.height() - outer.height()) / 2);
  // The client area is placed itself: a frame position (move()) on a window whose frame the
  // platform does not know yet is taken for the client area's by X11 window managers.
  window->setGeometry(QRect(frameCorner + QPoint(frame.left(), frame.top()), window->size()));
}

}  // namespace

void CentreOnScreen(QWidget* window) {
  PlaceCentred(window, ExpectedFrameMargins(window));
}

bool IgnoreEscape(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return false;
  event->ignore();
  return true;
}

namespace {

class EnterClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled()) return false;
    button->click();
    return true;
  }
};

}  // namespace

void ClickOnEnter(QAbstractButton* button) {
  button->installEventFilter(new EnterClicks(button));
}

void SetUpProgramFonts() {
  // Liberation Sans shares Arial's metrics, the closest to the Windows UI faces named here.
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
       QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Trebuchet MS"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  // The data field shows control bytes as control pictures (U+2400 to U+241F, U+2421), which
  // none of the faces above draws: name a face that has them, so that Qt's glyph fallback finds
  // it before any face that would show all 33 as the same blank box (tools/bootstrap installs
  // Symbola; Windows has Segoe UI Symbol).
  for (const QString& face : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                              QStringLiteral("Arial"), QStringLiteral("Microsoft Sans Serif")}) {
    QFont::insertSubstitutions(face,
                               {QStringLiteral("Symbola"), QStringLiteral("Segoe UI Symbol")});
  }
  QApplication::setFont(ProgramFont(QStringLiteral("MS Sans Serif"), 8.25, false));
}

// The first family of a face's substitutes that the platform has, found once: asking Qt for an
// absent family by name makes it search its fallbacks again for every font made. The families
// are looked up in the database's own list: QFontDatabase::hasFamily() on an absent name asks
// fontconfig to resolve it as an alias, a few million instructions each at start-up.
QString InstalledFamily(const QString& family) {
  static QHash<QString, QString> resolved;
  const auto found = resolved.constFind(family);
  if (found != resolved.constEnd()) return *found;
  static const QStringList families = QFontDatabase::families();
  const auto installedName = [](const QString& name) {
    return families.contains(name, Qt::CaseInsensitive);
  };
  QString installed = family;
  if (!installedName(family)) {
    for (const QString& substitute : QFont::substitutes(family)) {
      if (installedName(substitute)) {
        installed = substitute;
        break;
      }
    }
  }
  resolved.insert(family, installed);
  return installed;
}

QFont ProgramFont(const QString& family, double points, bool bold) {
  QFont font(InstalledFamily(family));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace telvar::ui
