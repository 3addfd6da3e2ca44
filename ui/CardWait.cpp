/*
 * Waits for an off-thread card call by polling the given waitFor callable, which reports whether
 * the call has ended within the time it is given. The first half second passes without a window,
 * repainting between short polls. After that, a modal dialog polls on a timer until the call ends
 * (true) or Cancel rejects it (false).
 */
#include "ui/CardWait.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/MessageBox.h"

namespace telvar::ui {

namespace {

// Half a second of polling before the dialog appears.
constexpr int kQuietMs = 500;

}  // namespace

bool CardWait::Wait(const WaitFor& waitFor) {
  using std::chrono::milliseconds;
  if (waitFor(milliseconds(20))) return true;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kQuietMs) {
    // Paints and timers run, but clicks and keys stay queued, so no window acts on input
    // meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (waitFor(milliseconds(10))) return true;
  }

  QDialog dialog(QApplication::activeWindow(),
                 Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  dialog.setObjectName(QStringLiteral("CardWait"));
  dialog.setWindowTitle(QString::fromLatin1(kApplicationTitle));
  dialog.setModal(true);
  auto* text = new QLabel(QStringLiteral("Waiting for the card..."), &dialog);
  text->setObjectName(QStringLiteral("CardWaitText"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  cancel->setObjectName(QStringLiteral("CardWaitCancel"));
  cancel->setAccessibleName(QStringLiteral("Cancel waiting for the card"));
  cancel->setDefault(true);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  QTimer poll(&dialog);
  // Zero wait keeps each timer tick from blocking the dialog's event loop.
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (waitFor(milliseconds(0))) dialog.accept();
  });
  poll.start(10);
  // Cancel rejects, so giving up returns false.
  return dialog.exec() == QDialog::Accepted;
}

void CardWait::CommandAbandoned() {
  ShowMessage(QApplication::activeWindow(),
              "The command may have reached the card; read the file to check",
              MessageIcon::Information);
}

}  // namespace telvar::ui
