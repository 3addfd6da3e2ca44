#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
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
inline void WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  auto* timer = new QTimer();
  auto* clock = new QElapsedTimer();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr || clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      delete clock;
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

}  // namespace telvar::testing
