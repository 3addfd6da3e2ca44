#include "panel/PinDefaults.h"

#include <QSettings>

namespace telvar {

// The default PIN and PUK values the dialog offers: read from the program's settings
// ([PinDefaults] Chv1, Chv2, NewPin, Puk), never written; the factory values where unset.
PinDefaults LoadPinDefaults() {
  const QSettings settings(QStringLiteral("TELVAR"), QStringLiteral("TELVAR-SDK"));
  PinDefaults defaults;
  auto read = [&settings](const char* key, std::string& value) {
    const QString name = QStringLiteral("PinDefaults/") + QString::fromLatin1(key);
    if (settings.contains(name)) value = settings.value(name).toString().toLatin1().toStdString();
  };
  read("Chv1", defaults.chv1);
  read("Chv2", defaults.chv2);
  read("NewPin", defaults.newPin);
  read("Puk", defaults.puk);
  return defaults;
}

}  // namespace telvar
