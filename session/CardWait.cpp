/*
 * Keeps the windows usable while a PC/SC call runs on another thread. Wait checks for 20 ms, then
 * runs a half-second event loop that excludes user input, then shows a modal dialog until the call
 * ends or the user cancels. Before each loop an end hook is set that only posts a queued quit or
 * accept, and it is cleared afterwards, so the call thread never touches widgets. TraceLateAnswers
 * posts the answers of calls that were given up to the trace in the same way.
 */
#include "session/CardWait.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Accessibility.h"
#include "ui/MessageBox.h"

namespace telvar::ui {

namespace {

// Also subtracted from kServiceSilentMs, so the notice that the service is silent comes about 3000
// ms after the quiet loop began: 2500 ms after the dialog opened.
constexpr int kQuietMs = 500;

}  // namespace

std::unique_ptr<QDialog> MakeCardWaitDialog(QWidget* parent, bool onACard) {
  auto dialog =
      std::make_unique<QDialog>(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  dialog->setObjectName(QStringLiteral("CardWait"));
  dialog->setWindowTitle(QString::fromLatin1(kApplicationTitle));
  dialog->setModal(true);
  auto* text = new QLabel(onACard ? QStringLiteral("Waiting for the card...")
                                  : QStringLiteral("Waiting for the PC/SC service..."),
                          dialog.get());
  text->setObjectName(QStringLiteral("CardWaitText"));
  // Readable by keyboard too, so that a screen reader can be taken to it.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFocusPolicy(Qt::StrongFocus);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog.get());
  cancel->setObjectName(QStringLiteral("CardWaitCancel"));
  cancel->setAccessibleName(onACard ? QStringLiteral("Cancel waiting for the card")
                                    : QStringLiteral("Cancel waiting for the PC/SC service"));
  cancel->setAutoDefault(false);  // Escape cancels; a key pressed by habit does not
  // A rejected dialog makes Wait return false, and the caller then gives the call up.
  QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  cancel->setFocus();
  SetUpKeyboard(dialog.get());
  return dialog;
}

void TraceLateAnswers(OffThreadPcsc& pcsc, PcscTrace& trace) {
  // The callback runs on the call thread and keeps `trace` by reference, so `trace` must outlive
  // `pcsc`'s late answers.
  pcsc.OnLateAnswer([&trace](const OffThreadPcsc::LateAnswer& late) {
    TraceEntry entry;
    entry.call = "Late answer, discarded:";
    entry.arguments = late.call;
    entry.result = late.result;
    entry.received = late.received;
    entry.hasReceived = !late.received.empty();
    entry.microseconds = static_cast<double>(late.took.count());
    // Back-dated by the measured duration, which is taken on the steady clock.
    entry.started = std::chrono::system_clock::now() - late.took;  // when the call began
    QMetaObject::invokeMethod(
        qApp, [&trace, entry] { trace.Append(entry); }, Qt::QueuedConnection);
  });
}

bool CardWait::Wait(PendingCall& call) {
  using std::chrono::milliseconds;
  // Most calls end within this time, with no event loop and no dialog.
  if (call.WaitFor(milliseconds(20))) return true;

  // A quiet half second first: the windows repaint, input waits.
  QEventLoop quiet;
  QTimer::singleShot(kQuietMs, &quiet, &QEventLoop::quit);
  // OnEnd runs the hook at once when the call has already ended, or otherwise on the call thread,
  // hence the queued quit.
  call.OnEnd(
      [&quiet] { QMetaObject::invokeMethod(&quiet, &QEventLoop::quit, Qt::QueuedConnection); });
  quiet.exec(QEventLoop::ExcludeUserInputEvents);
  // Cleared before `quiet` goes out of scope, so a later end cannot post to a loop that no longer
  // exists.
  call.OnEnd(nullptr);
  if (call.WaitFor(milliseconds(0))) return true;

  const std::unique_ptr<QDialog> window =
      MakeCardWaitDialog(QApplication::activeWindow(), call.OnACard());
  QDialog* dialog = window.get();
  // A call this long is no card at work: the service itself does not answer.
  bool silent = false;
  // The timer belongs to the dialog, so it dies with it if the call ends sooner.
  QTimer::singleShot(kServiceSilentMs - kQuietMs, dialog, [this, dialog, &silent] {
    auto* text = dialog->findChild<QLabel*>(QStringLiteral("CardWaitText"));
    text->setText(text->text() + QStringLiteral("\nThe PC/SC service is not answering."));
    dialog->adjustSize();  // the second line shown whole
    silent = true;
    if (tellSilent_) tellSilent_(true);
  });
  call.OnEnd(
      [dialog] { QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection); });
  // Only the end hook accepts, while Cancel or Escape reject.
  const bool ended = dialog->exec() == QDialog::Accepted;
  call.OnEnd(nullptr);
  // False is sent only after true was sent.
  if (silent && tellSilent_) tellSilent_(false);
  return ended;
}

}  // namespace telvar::ui
