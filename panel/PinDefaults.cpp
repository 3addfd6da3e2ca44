#include "panel/PinDefaults.h"

#include <QSettings>
#include <QStringList>

#include "card/Conversions.h"

namespace telvar {

namespace {

// The PIN dialog's text box holds at most this many characters, each one byte (Latin-1).
constexpr int kPinDialogLength = 8;

// Why the dialog could not offer this setting's value unchanged; empty when it can.
QString Unusable(const QVariant& value) {
  // QSettings turns a value with a comma into a list and "@Variant(...)" into whatever it
  // holds: neither is the text the user wrote, and converting them would send something else.
  if (value.typeId() == QMetaType::QStringList) return QStringLiteral("a comma makes it a list");
  if (value.typeId() != QMetaType::QString) return QStringLiteral("it is not plain text");
  const QString text = value.toString();
  if (text.isEmpty()) return QStringLiteral("it is empty");
  if (text.size() > kPinDialogLength)
    return QStringLiteral("it holds more than %1 characters").arg(kPinDialogLength);
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return QStringLiteral("it holds a character outside Latin-1");
  }
  return QString();
}

}  // namespace

PinDefaults LoadPinDefaults(MessageBoxPort& boxes) {
  const QSettings settings(QStringLiteral("TELVAR"), QStringLiteral("TELVAR-SDK"));
  // Keys the user's file leaves out come from the system-wide file: a message names the file
  // that holds the value.
  QSettings userOnly(QStringLiteral("TELVAR"), QStringLiteral("TELVAR-SDK"));
  userOnly.setFallbacksEnabled(false);
  const QSettings system(QSettings::SystemScope, QStringLiteral("TELVAR"),
                         QStringLiteral("TELVAR-SDK"));
  PinDefaults defaults;
  QStringList ignored;
  auto read = [&](const char* key, std::string& value) {
    const QString name = QStringLiteral("PinDefaults/") + QString::fromLatin1(key);
    if (!settings.contains(name)) return;
    const QVariant setting = settings.value(name);
    const QString why = Unusable(setting);
    if (why.isEmpty()) {
      value = setting.toString().toLatin1().toStdString();
      return;
    }
    const QString file = userOnly.contains(name) ? userOnly.fileName() : system.fileName();
    ignored << QStringLiteral("%1 in %2 is not used: %3; the PIN dialog offers the factory value.")
                   .arg(name, file, why);
  };
  read("Chv1", defaults.chv1);
  read("Chv2", defaults.chv2);
  read("NewPin", defaults.newPin);
  read("Puk", defaults.puk);
  if (!ignored.isEmpty())
    boxes.ShowMessage(ignored.join(QString::fromLatin1(kCrLf)).toStdString(),
                      MessageIcon::Information);
  return defaults;
}

}  // namespace telvar
