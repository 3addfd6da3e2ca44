#include "session/CardWait.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Accessibility.h"
#include "ui/MessageBox.h"

namespace telvar::ui {

namespace {

constexpr int kQuietMs = 500;

}  // namespace

std::unique_ptr<QDialog> MakeCardWaitDialog(QWidget* parent) {
  auto dialog =
      std::make_unique<QDialog>(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  dialog->setObjectName(QStringLiteral("CardWait"));
  dialog->setWindowTitle(QString::fromLatin1(kApplicationTitle));
  dialog->setModal(true);
  auto* text = new QLabel(QStringLiteral("Waiting for the card..."), dialog.get());
  text->setObjectName(QStringLiteral("CardWaitText"));
  // Readable by keyboard too, so that a screen reader can be taken to it.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFocusPolicy(Qt::StrongFocus);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog.get());
  cancel->setObjectName(QStringLiteral("CardWaitCancel"));
  cancel->setAccessibleName(QStringLiteral("Cancel waiting for the card"));
  cancel->setAutoDefault(false);  // Escape cancels; a key pressed by habit does not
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

bool CardWait::Wait(const WaitFor& waitFor) {
  using std::chrono::milliseconds;
  if (waitFor(milliseconds(20))) return true;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kQuietMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (waitFor(milliseconds(10))) return true;
  }

  const std::unique_ptr<QDialog> window = MakeCardWaitDialog(QApplication::activeWindow());
  QDialog& dialog = *window;
  QTimer poll(&dialog);
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (waitFor(milliseconds(0))) dialog.accept();
  });
  poll.start(10);
  return dialog.exec() == QDialog::Accepted;
}

void CardWait::CommandAbandoned() {
  ShowMessage(QApplication::activeWindow(),
              "The command may have reached the card; read the file to check",
              MessageIcon::Information);
}

}  // namespace telvar::ui
