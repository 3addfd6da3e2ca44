/*
 * Runs the whole program: it creates the application, builds the card call chain and the main
 * window, then enters the event loop. PC/SC calls go through TracingPcsc, which records each one
 * in the in-memory trace, then through OffThreadPcsc, which runs it off the window thread using
 * cardWait, and finally to the system service. The monitor is given a separate SystemPcsc for its
 * watcher threads. Locals are destroyed in reverse order, so the window is destroyed before the
 * call chain it uses.
 */
#include "app/Program.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "card/CardState.h"
#include "card/SystemPcsc.h"
#include "card/Version.h"
#include "panel/PinDefaults.h"
#include "panel/TELVAR.h"
#include "session/CardWait.h"
#include "session/OffThreadPcsc.h"
#include "trace/PcscTrace.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"
#include "ui/ProgramStyle.h"

namespace telvar {

namespace {

class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(std::function<void(QWidget*)> onShown) : onShown_(std::move(onShown)) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // The filter sees every object in the application and fires on each Show of the object named
    // PCSCFrm. It returns false, so the event is still delivered normally.
    if (event->type() == QEvent::Show && object->objectName() == QLatin1String("PCSCFrm")) {
      onShown_(static_cast<QWidget*>(object));
    }
    return false;
  }

 private:
  std::function<void(QWidget*)> onShown_;
};

}  // namespace

int RunProgram(int argc, char** argv, std::function<void(QWidget*)> onReaderWindowShown) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(ui::kApplicationTitle));
  QApplication::setApplicationVersion(QLatin1String(kVersionText));
  ui::SetUpProgramStyle();
  ui::SetUpProgramFonts();
  // The watcher is installed only when a callback was given; otherwise events never pass through
  // it.
  const bool watch = onReaderWindowShown != nullptr;
  ShowWatcher watcher(std::move(onReaderWindowShown));
  if (watch) application.installEventFilter(&watcher);

  Module1 card;
  DECLARE exchange;
  ui::CardWait cardWait;
  // No PC/SC call freezes the windows.
  OffThreadPcsc offThread(std::make_shared<SystemPcsc>(), cardWait);
  PcscTrace trace;  // in memory only; written out only when the user asks
  ui::TraceLateAnswers(offThread, trace);
  TracingPcsc pcsc(offThread, trace);

  ui::WidgetMessageBoxes boxes(nullptr);
  TELVAR window(pcsc, card, exchange, LoadPinDefaults(boxes), &trace);
  // The callback captures the window by reference, which is valid only because cardWait is
  // declared earlier and is destroyed after the window.
  cardWait.OnServiceSilent([&window](bool silent) { window.ShowServiceSilence(silent); });
  window.EnableMonitor(std::make_shared<SystemPcsc>());  // the watchers', on their own threads
  window.Load();
  window.show();
  return QApplication::exec();
}

}  // namespace telvar
