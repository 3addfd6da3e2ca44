// Loaded into an installed copy of the program (LD_PRELOAD) by check-packages, so that the
// program is tested exactly as installed: once its reader window shows, the probe checks that
// the window lists both virtual readers and connects to the card in each, with the window's own
// controls as a user would; then it closes the reader window and the card panel, which ends the
// program with status 0. It prints what it sees; on any failure the program exits at once with
// status 1.

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

struct ExpectedReader {
  const char* name;
  const char* atr;
  const char* protocol;
};

const ExpectedReader kReaders[] = {
    {"TELVAR Virtual Reader T0 00 00", "ATR: 3B 06 54 45 4C 56 41 52 ", "Active Protocol : T=0"},
    {"TELVAR Virtual Reader T1 01 00", "ATR: 3B 86 01 54 45 4C 56 41 52 9F ",
     "Active Protocol : T=1"},
};

void Say(const QString& text) {
  std::fprintf(stderr, "probe: %s\n", qPrintable(text));
  std::fflush(stderr);
}

[[noreturn]] void Fail(const QString& why) {
  Say(QStringLiteral("FAILED: ") + why);
  std::_Exit(1);
}

template <typename Widget>
Widget* Control(QWidget* window, const char* name) {
  auto* control = window->findChild<Widget*>(QLatin1String(name));
  if (control == nullptr)
    Fail(QStringLiteral("%1 has no control %2").arg(window->objectName(), name));
  return control;
}

bool readersChecked = false;

void CheckReaderWindow(QWidget* window) {
  auto* readers = Control<QComboBox>(window, "ReaderListCombo");
  auto* connect = Control<QPushButton>(window, "CardConnect");
  auto* message = Control<QTextEdit>(window, "Message");
  QStringList listed;
  for (int i = 0; i < readers->count(); ++i) listed << readers->itemText(i);
  Say(QStringLiteral("readers listed: ") + listed.join(QStringLiteral(" | ")));
  if (listed.size() != 2) Fail(QStringLiteral("expected the two virtual readers"));

  for (int i = 0; i < 2; ++i) {
    const ExpectedReader& expected = kReaders[i];
    if (listed[i] != QLatin1String(expected.name)) {
      Fail(QStringLiteral("reader %1 is not %2").arg(i).arg(expected.name));
    }
    readers->setCurrentIndex(i);
    connect->click();  // the "Please Wait" strip runs its own loop until it closes itself
    const QString shown = message->toPlainText().simplified();
    Say(QStringLiteral("Card Connect on %1: %2").arg(expected.name, shown));
    if (!shown.contains(QLatin1String(expected.atr)) ||
        !shown.contains(QLatin1String(expected.protocol))) {
      Fail(QStringLiteral("no connection with the card's ATR and protocol"));
    }
  }
  readersChecked = true;
  Say(QStringLiteral("both readers listed and connected"));
  Control<QPushButton>(window, "Command1")->click();  // Close
}

// Acts when the reader window or the card panel shows, after the showing has finished.
class Watcher : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(object);
    if (object->objectName() == QLatin1String("PCSCFrm")) {
      QTimer::singleShot(0, window, [window] { CheckReaderWindow(window); });
    } else if (object->objectName() == QLatin1String("TELVAR") && window->isWindow()) {
      if (!readersChecked) Fail(QStringLiteral("the card panel opened before the reader window"));
      QTimer::singleShot(0, window, [window] {
        Say(QStringLiteral("card panel open; closing it"));
        window->close();
      });
    }
    return false;
  }
};

void InstallWatcher() {
  QCoreApplication::instance()->installEventFilter(new Watcher);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWatcher)
