/*
 * Builds the APDU console dialog and ties its controls to the console functions. A typed line is
 * parsed, sent through SendConsoleCommand and logged with ConsoleLogText. A chosen file is parsed
 * as a script and run through RunConsoleScript, and each step's text is appended to the log as it
 * arrives. The command history lives in the window, and an event filter on the command line turns
 * Up and Down into Older and Newer. While a command or script runs, SetBusy turns off the controls
 * that could start another send or close the window. ShowApduConsole keeps one window for the
 * whole program and brings it to the front.
 */
#include "console/ApduConsoleWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <chrono>

#include "card/ApduScript.h"
#include "trace/PcscTrace.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"

namespace telvar::ui {

namespace {

// The size is passed explicitly, so the conversion takes exactly the string's bytes, embedded
// zeros included, rather than stopping at a terminator.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Every log line and the script header use this, so each entry carries the wall-clock time it was
// made.
std::string Now() {
  return ClockText(std::chrono::system_clock::now());
}

}  // namespace

// Qt::Window makes the dialog a top-level window of its own, while the parent still owns it and
// destroys it with itself.
ApduConsoleWindow::ApduConsoleWindow(Pcsc& pcsc, Module1& card, QWidget* parent)
    : QDialog(parent, Qt::Window), pcsc_(pcsc), card_(card) {
  setObjectName(QStringLiteral("ApduConsoleWindow"));
  setWindowTitle(QStringLiteral("APDU Console"));
  setWindowIcon(WindowIcon());
  setModal(false);
  resize(760, 520);

  apduEdit_ = new QLineEdit(this);
  apduEdit_->setObjectName(QStringLiteral("ApduEdit"));
  apduEdit_->setAccessibleName(QStringLiteral("Command in hex"));
  apduEdit_->setPlaceholderText(QStringLiteral("EE B0 00 00 0A"));
  apduEdit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The window watches this edit's key presses so that Up and Down recall history instead of
  // moving the cursor; see eventFilter.
  apduEdit_->installEventFilter(this);
  sendButton_ = NamedButton(this, "SendButton", QStringLiteral("&Send"));
  stopCheck_ =
      new QCheckBox(QStringLiteral("S&top scripts at the first answer other than 90 00"), this);
  stopCheck_->setObjectName(QStringLiteral("StopOnErrorCheck"));
  runButton_ = NamedButton(this, "RunScriptButton", QStringLiteral("&Run Script..."));
  saveButton_ = NamedButton(this, "SaveLogButton", QStringLiteral("Save &Log..."));
  clearButton_ = NamedButton(this, "ClearLogButton", QStringLiteral("Cl&ear Log"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLabel"));
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setText(QStringLiteral("Type a command in hex; Enter or Send sends it."));
  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("LogText"));
  NameScrollArea(log_, QStringLiteral("Log"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  MakeReadableByKeyboard(log_);
  log_->setTabChangesFocus(true);
  closeButton_ = NamedButton(this, "CloseButton", QStringLiteral("Close"));

  auto* command = new QHBoxLayout;
  command->addWidget(CaptionFor(this, QStringLiteral("&Command:"), apduEdit_));
  command->addWidget(apduEdit_, 1);
  command->addWidget(sendButton_);
  auto* script = new QHBoxLayout;
  script->addWidget(runButton_);
  script->addWidget(stopCheck_);
  script->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(saveButton_);
  bottom->addWidget(clearButton_);
  bottom->addStretch();
  bottom->addWidget(closeButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(command);
  layout->addWidget(status_);
  layout->addLayout(script);
  layout->addWidget(CaptionFor(this, QStringLiteral("L&og:"), log_));
  layout->addWidget(log_, 1);
  layout->addLayout(bottom);

  // The keyboard goes through the controls in reading order.
  QWidget* order[] = {apduEdit_, sendButton_, runButton_,   stopCheck_,
                      log_,      saveButton_, clearButton_, closeButton_};
  // Each control is chained to the next, giving seven setTabOrder calls for the eight controls,
  // from the command line to Close.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  SetUpKeyboard(this);

  connect(apduEdit_, &QLineEdit::returnPressed, this, &ApduConsoleWindow::SendTyped);
  connect(sendButton_, &QPushButton::clicked, this, &ApduConsoleWindow::SendTyped);
  connect(runButton_, &QPushButton::clicked, this, &ApduConsoleWindow::ChooseScript);
  connect(saveButton_, &QPushButton::clicked, this, &ApduConsoleWindow::ChooseLogFile);
  // Clearing empties only the log view; the command history stays.
  connect(clearButton_, &QPushButton::clicked, log_, &QPlainTextEdit::clear);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
  apduEdit_->setFocus();
}

QString ApduConsoleWindow::LogText() const {
  return log_->toPlainText();
}

QString ApduConsoleWindow::StatusText() const {
  return status_->text();
}

void ApduConsoleWindow::ShowStatus(const QString& text) {
  status_->setText(text);
}

void ApduConsoleWindow::AppendLog(const std::string& text) {
  std::string lines = text;
  // appendPlainText starts a new paragraph for each call, so one trailing newline is dropped to
  // avoid an empty line after each exchange; inner newlines still split the text into several log
  // lines.
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  log_->appendPlainText(FromUtf8(lines));
}

// The command line, Send, Run Script and Close are turned off; Save Log, Clear Log and the stop
// checkbox stay enabled.
void ApduConsoleWindow::SetBusy(bool busy) {
  for (QWidget* control :
       {static_cast<QWidget*>(apduEdit_), static_cast<QWidget*>(sendButton_),
        static_cast<QWidget*>(runButton_), static_cast<QWidget*>(closeButton_)}) {
    control->setEnabled(!busy);
  }
}

void ApduConsoleWindow::SendTyped() {
  const std::string typed = apduEdit_->text().toStdString();
  const ParsedApdu apdu = ParseApdu(typed);
  // A line that does not parse is reported and left in the edit for correction. Nothing is sent,
  // and the line does not enter the history.
  if (!apdu.Ok()) {
    ShowStatus(FromUtf8("Not sent: " + apdu.error));
    return;
  }
  // Only lines that parsed reach the history, and they are kept as typed rather than as the parsed
  // bytes.
  history_.Add(typed);
  apduEdit_->clear();
  SetBusy(true);
  // The send is synchronous: the call returns only once the card has answered or PC/SC has failed,
  // and the controls stay off until then.
  const ConsoleExchange exchange = SendConsoleCommand(pcsc_, card_, apdu.bytes);
  SetBusy(false);
  AppendLog(ConsoleLogText(exchange, Now()));
  // Anything but 90 00, including a send with no card connected, points the user to the log
  // instead of repeating the answer here.
  ShowStatus(exchange.Expected() ? QStringLiteral("Sent.")
                                 : QStringLiteral("Sent; see the log for the answer."));
  apduEdit_->setFocus();
}

void ApduConsoleWindow::RunScriptFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened or parsed is turned away before anything is logged or sent, so a
  // bad script never half-runs.
  if (!file.open(QIODevice::ReadOnly)) {
    ShowStatus(QStringLiteral("%1 cannot be read: nothing was sent.").arg(path));
    return;
  }
  const QByteArray content = file.readAll();
  const ParsedScript script =
      ParseScript(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
  if (!script.Ok()) {
    ShowStatus(FromUtf8(script.error) + QStringLiteral(" Nothing was sent."));
    return;
  }
  // A header line with the path is logged before the steps, so a saved log shows which script
  // produced them.
  AppendLog(Now() + "  # script " + path.toStdString());
  SetBusy(true);
  const ScriptOutcome outcome = RunConsoleScript(
      pcsc_, card_, script, stopCheck_->isChecked(), [] { return Now(); },
      [this](const std::string& text) { AppendLog(text); });
  SetBusy(false);
  // stoppedAtLine is set only when a PC/SC failure ended the run early, or an answer other than 90
  // 00 did so with the checkbox ticked.
  if (outcome.stoppedAtLine) {
    ShowStatus(QStringLiteral("The script stopped at line %1.").arg(*outcome.stoppedAtLine));
  } else {
    ShowStatus(QStringLiteral("The script ran to its end (%1 steps).").arg(outcome.stepsRun));
  }
}

bool ApduConsoleWindow::SaveLogTo(const QString& path) {
  QSaveFile file(path);  // a temporary file beside it, renamed over it on commit
  // A final newline is added so the file's last line ends like the others.
  const QByteArray content = (log_->toPlainText() + QLatin1Char('\n')).toUtf8();
  // Short-circuiting means commit runs only after a complete write. If open or write fails, the
  // QSaveFile is dropped and any existing file at path stays as it was.
  const bool written =
      file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
  ShowStatus(written ? QStringLiteral("Log saved to %1.").arg(path)
                     : QStringLiteral("The log could not be saved to %1.").arg(path));
  return written;
}

void ApduConsoleWindow::ChooseScript() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Run Script"), QString(),
                                   QStringLiteral("Scripts (*.txt *.script);;All files (*)"));
  // An empty path means the dialog was cancelled, so nothing runs.
  if (!path.isEmpty()) RunScriptFile(path);
}

void ApduConsoleWindow::ChooseLogFile() {
  const QString path =
      QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"), QStringLiteral("apdu-log.txt"),
                                   QStringLiteral("Text files (*.txt)"));
  if (!path.isEmpty()) SaveLogTo(path);
}

bool ApduConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == apduEdit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Up and Down are consumed even when the history has nothing to give, so the cursor never
    // jumps to the line's start or end; other keys go on to the edit.
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      const std::optional<std::string> recalled =
          key == Qt::Key_Up ? history_.Older() : history_.Newer();
      if (recalled) apduEdit_->setText(FromUtf8(*recalled));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

ApduConsoleWindow* ShowApduConsole(Pcsc& pcsc, Module1& card, QWidget* opener) {
  // The QPointer turns null if the window is destroyed, for example together with its opener, and
  // the next call then builds a new one. Otherwise every call reuses the same window, with its log
  // and history, even when a later call passes another opener.
  static QPointer<ApduConsoleWindow> window;
  if (window == nullptr) window = new ApduConsoleWindow(pcsc, card, opener);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace telvar::ui
