// The TELVAR card utility: creates the card state and the main window, which drives start-up.

#include <QApplication>

#include "card/CardState.h"
#include "card/SystemPcsc.h"
#include "panel/TELVAR.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(telvar::ui::kApplicationTitle));
  QApplication::setApplicationVersion(QStringLiteral("1.0.3"));
  telvar::ui::SetUpProgramFonts();

  telvar::Module1 card;
  telvar::DECLARE exchange;
  telvar::SystemPcsc pcsc;

  telvar::TELVAR window(pcsc, card, exchange, telvar::LoadPinDefaults());
  window.Load();
  window.show();
  return QApplication::exec();
}
