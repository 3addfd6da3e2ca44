#pragma once

#include <QString>
#include <functional>
#include <string>

#include "card/MessageBoxPort.h"

class QWidget;

namespace telvar::ui {

inline const char kApplicationTitle[] = "TELVAR-SDK";

// Every message box of the program: modal, titled "TELVAR-SDK", only an OK button.
void ShowMessage(QWidget* parent, const std::string& text, MessageIcon icon);

// Tests answer message boxes without a screen: while a hook is set, boxes are handed to it
// instead of being shown.
using MessageHook =
    std::function<void(const QString& title, const QString& text, MessageIcon icon)>;
void SetMessageHook(MessageHook hook);

// Texts keep CR LF line ends; the screen wants plain line feeds.
QString ScreenText(const std::string& utf8);

// MessageBoxPort for logic that only shows messages.
class WidgetMessageBoxes : public MessageBoxPort {
 public:
  explicit WidgetMessageBoxes(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    ui::ShowMessage(parent_, text, icon);
  }

 private:
  QWidget* parent_;
};

}  // namespace telvar::ui
