#pragma once

// Driving windows as a keyboard user does: every key goes to the widget that has the focus.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace telvar::testing {

// The focused widget, once there is one: after a dialog closes, the window below gets the focus
// back a moment later, as a user sees it happen before pressing the next key.
inline QWidget* FocusedWidget() {
  const bool focused = QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 2000);
  Q_UNUSED(focused);  // the caller sees nullptr
  return QApplication::focusWidget();
}

// The object name of the focused widget, or of the control that owns it (an editable combo
// box's text field); empty when nothing has the focus.
inline QString FocusName() {
  QWidget* focused = FocusedWidget();
  if (focused == nullptr) return QString();
  if (focused->objectName().isEmpty() && focused->parentWidget() != nullptr &&
      focused->parentWidget()->focusProxy() == focused)
    return focused->parentWidget()->objectName();
  return focused->objectName();
}

// Presses a key on the focused widget; false when nothing has the focus.
inline bool Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focused = FocusedWidget();
  if (focused == nullptr) return false;
  QTest::keyClick(focused, key, modifiers);
  return true;
}

// Types text into the focused widget.
inline bool Type(const QString& text) {
  QWidget* focused = FocusedWidget();
  if (focused == nullptr) return false;
  QTest::keyClicks(focused, text);
  return true;
}

// Presses Tab (or Shift+Tab) until the control of that object name has the focus, at most
// `limit` times; false when it was not reached.
inline bool TabTo(const QString& name, bool forward = true, int limit = 30) {
  for (int presses = 0; presses < limit; ++presses) {
    if (FocusName() == name) return true;
    if (!Press(forward ? Qt::Key_Tab : Qt::Key_Backtab)) return false;
  }
  return FocusName() == name;
}

// Does what a window manager does when a dialog closes: gives the focus back to the window it
// belongs to. Offscreen (and on a bare X server) nothing does, and the keys would go nowhere.
class WindowManagerStandIn : public QObject {
 public:
  WindowManagerStandIn() { qApp->installEventFilter(this); }
  ~WindowManagerStandIn() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Hide && window != nullptr && window->isWindow() &&
        window->parentWidget() != nullptr && window->parentWidget()->window()->isVisible())
      window->parentWidget()->window()->activateWindow();
    return false;
  }
};

// Answers every message box as a keyboard user does, with Space on its focused button, once the
// box has the focus, and records the boxes' texts.
class KeyboardBoxAnswerer {
 public:
  KeyboardBoxAnswerer() : timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QWidget* focused = QApplication::focusWidget();
      if (box == nullptr || focused == nullptr || focused->window() != box) return;
      texts << box->text();
      QTest::keyClick(focused, Qt::Key_Space);
    });
    timer_->start(5);
  }

  QStringList texts;

 private:
  std::unique_ptr<QTimer> timer_;
};

}  // namespace telvar::testing
