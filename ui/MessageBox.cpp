#include "ui/MessageBox.h"

#include <QMessageBox>

namespace telvar::ui {

namespace {

MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Critical:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QString ScreenText(const std::string& utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

void SetMessageHook(MessageHook hook) {
  Hook() = std::move(hook);
}

void ShowMessage(QWidget* parent, const std::string& text, MessageIcon icon) {
  const QString title = QString::fromLatin1(kApplicationTitle);
  if (Hook()) {
    Hook()(title, ScreenText(text), icon);
    return;
  }
  // Qt centres a box on its parent window, even one not on screen yet (the reader window shows
  // its context failures while it loads): that lands the box at the screen's top-left corner.
  // Without a parent on screen, a parentless box is centred on the screen instead.
  QWidget* owner = parent != nullptr ? parent->window() : nullptr;
  if (owner != nullptr && !owner->isVisible()) owner = nullptr;
  QMessageBox box(BoxIcon(icon), title, ScreenText(text), QMessageBox::NoButton, owner);
  box.setTextFormat(Qt::PlainText);
  // A plain OK button: the standard one carries the style's icon (a green arrow on some desktops).
  box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
  box.exec();
}

}  // namespace telvar::ui
