#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/MessageBox.h"

namespace telvar::testing {

struct RecordedBox {
  QString title;
  QString text;
  MessageIcon icon;
};

// Answers every message box while it lives, recording its title, text and icon.
class MessageRecorder {
 public:
  MessageRecorder() {
    ui::SetMessageHook([this](const QString& title, const QString& text, MessageIcon icon) {
      boxes.push_back({title, text, icon});
      if (onBox) onBox(boxes.back());
    });
  }
  ~MessageRecorder() { ui::SetMessageHook(nullptr); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  QStringList Texts() const {
    QStringList texts;
    for (const RecordedBox& box : boxes) texts << box.text;
    return texts;
  }

  std::vector<RecordedBox> boxes;
  std::function<void(const RecordedBox&)> onBox;
};

// Once a modal window is up (the active modal widget), hands it to `act`, once.
// (Helper timers belong to the application, so none outlives it.)
inline void WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr || clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      if (modal != nullptr) act(modal);
    }
  });
  timer->start(5);
}

// Processes events until `done` holds or the time is up; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Whether a window manager has framed the window (offscreen, every window has its frame at once).
// Asked of the platform window, which knows it before the widget does.
inline bool Framed(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && !handle->frameMargins().isNull();
}

// Shows a window and waits until a window manager, if there is one, has framed it.
inline void ShowFramed(QWidget& window) {
  window.show();
  static_cast<void>(WaitUntil([&] { return Framed(window); }, 3000));
}

// Where a modal window stood once on screen: its frame (title bar and border included), its
// screen's geometry, and whether it had a frame.
struct ModalPlacement {
  QRect frame;
  QRect screen;
  bool framed = false;
};

// Opens a modal window with `open` (which returns once it has closed) over `owner`, already on
// screen, and tells where it stood. A window manager frames a window only after it is shown:
// when it framed the owner, the modal's own frame is waited for before it is taken.
inline ModalPlacement PlacementOfModal(const QWidget& owner, const std::function<void()>& open) {
  ModalPlacement placement;
  const bool managed = Framed(owner);
  WhenModal([&](QWidget* modal) {
    static_cast<void>(WaitUntil([&] { return modal->windowHandle()->isExposed(); }, 3000));
    if (managed) static_cast<void>(WaitUntil([&] { return Framed(*modal); }, 3000));
    placement.frame = modal->windowHandle()->frameGeometry();
    placement.screen = modal->screen()->geometry();
    placement.framed = Framed(*modal);
    modal->close();
  });
  open();
  return placement;
}

// Confirms the connect options dialog (OK) as soon as it is up.
inline void ConfirmConnectOptions() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != "CardConnectForm") return;
    timer->stop();
    timer->deleteLater();
    modal->findChild<QPushButton*>("OK")->click();
  });
  timer->start(5);
}

// Gives the button the focus and presses Return, then the keypad's Enter, on it while it is on
// screen; returns how many clicks that made (2 where Enter clicks the focused button, 0 where it
// does not, 1 where the first click closes its window).
inline int ClicksFromEnter(QAbstractButton* button) {
  int clicks = 0;
  const auto counting =
      QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
  button->setFocus();
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
    if (!button->isVisible()) break;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(button, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(button, &release);
  }
  QObject::disconnect(counting);
  return clicks;
}

}  // namespace telvar::testing

#include <QLineEdit>
#include <QPushButton>
#include <deque>
#include <memory>

namespace telvar::testing {

// Answers the next PIN dialogs in turn: each answer is typed into the ASCII box and confirmed
// with OK; an empty optional closes the dialog with its title-bar button instead.
inline void AnswerPinDialogs(std::deque<std::optional<QString>> answers) {
  auto pending = std::make_shared<std::deque<std::optional<QString>>>(std::move(answers));
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, pending] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog->objectName() != "PinForm" || !dialog->isVisible()) return;
    const std::optional<QString> answer = pending->front();
    pending->pop_front();
    if (pending->empty()) {
      timer->stop();
      timer->deleteLater();
    }
    if (!answer) {
      dialog->close();
      return;
    }
    dialog->findChild<QLineEdit*>("PinAscii")->setText(*answer);
    dialog->findChild<QPushButton*>("Command1")->click();
  });
  timer->start(5);
}

}  // namespace telvar::testing
