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
  QMessageBox box(BoxIcon(icon), title, ScreenText(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace telvar::ui
