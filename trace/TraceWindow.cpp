#include "trace/TraceWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/MessageBox.h"

namespace telvar::ui {

TraceWindow::TraceWindow(PcscTrace& trace, QWidget* parent)
    : QDialog(parent, Qt::Window), trace_(trace) {
  setObjectName(QStringLiteral("TraceWindow"));
  setWindowTitle(QStringLiteral("PC/SC Trace"));
  setWindowIcon(WindowIcon());
  setModal(false);
  resize(720, 480);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("TraceText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // One block per call, so that the view keeps exactly the calls the bounded log keeps.
  text_->setMaximumBlockCount(static_cast<int>(trace_.capacity()));
  NameScrollArea(text_, QStringLiteral("PC/SC calls"));
  MakeReadableByKeyboard(text_);

  dropped_ = new QLabel(this);
  dropped_->setObjectName(QStringLiteral("DroppedLabel"));
  dropped_->setVisible(false);

  auto* copy = new QPushButton(QStringLiteral("&Copy"), this);
  copy->setObjectName(QStringLiteral("CopyButton"));
  auto* save = new QPushButton(QStringLiteral("&Save As..."), this);
  save->setObjectName(QStringLiteral("SaveButton"));
  auto* clear = new QPushButton(QStringLiteral("C&lear"), this);
  clear->setObjectName(QStringLiteral("ClearButton"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("CloseButton"));
  for (QPushButton* button : {copy, save, clear, close}) button->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy);
  buttons->addWidget(save);
  buttons->addWidget(clear);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dropped_);
  layout->addWidget(text_);
  layout->addLayout(buttons);

  connect(copy, &QPushButton::clicked, this, &TraceWindow::CopyToClipboard);
  connect(save, &QPushButton::clicked, this, &TraceWindow::SaveAs);
  connect(clear, &QPushButton::clicked, this, [this] { trace_.Clear(); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);

  SetUpKeyboard(this);

  FollowScrolling();
  trace_.SetListener([this] { Follow(); });
  Follow();
}

TraceWindow::~TraceWindow() {
  trace_.SetListener(nullptr);
}

namespace {

// A call's lines as one block of the text view (line separators inside it).
QString EntryBlock(const TraceEntry& entry) {
  QString text = QString::fromStdString(FormatTraceEntry(entry));
  text.chop(1);
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

// Whether the view follows the newest call is the user's choice, read from where they leave the
// scroll bar, and kept until they scroll again. Qt's own following instead asks, at each line
// added, whether the last line is on screen right then; once the view's height changed under it
// (a horizontal scroll bar for a wide line, the dropped-calls line above the view, a resize, a
// layout not yet redone while a card call waits), the answer was no, and the view stopped
// following for good.
void TraceWindow::FollowScrolling() {
  QScrollBar* bar = text_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!scrolling_) following_ = value >= bar->maximum();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this] {
    if (following_) ShowNewest();
  });
}

void TraceWindow::ShowNewest() {
  const QScopedValueRollback<bool> ours(scrolling_, true);
  // The caret goes to where the newest line begins (unless the user is selecting): a caret left
  // at the end of the text would scroll the view sideways to the end of the newest line, past
  // the time and the call that begin it, whenever the view is shown or takes the focus.
  QTextCursor caret = text_->textCursor();
  if (!caret.hasSelection()) {
    caret.movePosition(QTextCursor::End);
    caret.movePosition(QTextCursor::StartOfBlock);
    text_->setTextCursor(caret);
  }
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void TraceWindow::Follow() {
  const auto& entries = trace_.Entries();
  const std::uint64_t total = trace_.TotalAppended();
  std::size_t first = 0;
  {
    const QScopedValueRollback<bool> ours(scrolling_, true);
    if (total >= shown_ && total - shown_ <= entries.size() && !entries.empty()) {
      first = entries.size() - static_cast<std::size_t>(total - shown_);
    } else {
      // Cleared, or more came than the log keeps: show what it holds now, from its newest call
      // (where the user had scrolled to is gone with the lines that were there).
      text_->clear();
      following_ = true;
    }
    for (std::size_t i = first; i < entries.size(); ++i)
      text_->appendPlainText(EntryBlock(entries[i]));
  }
  if (following_) ShowNewest();
  shown_ = total;
  const QString dropped = QString::fromStdString(DroppedCallsText(trace_));
  dropped_->setText(dropped);
  dropped_->setVisible(!dropped.isEmpty());
}

QString TraceWindow::Text() const {
  return text_->toPlainText();
}

void TraceWindow::CopyToClipboard() {
  QApplication::clipboard()->setText(QString::fromStdString(FormatTrace(trace_)));
}

bool TraceWindow::SaveTo(const QString& path) {
  // Written beside the chosen file and renamed over it only once every byte is on the disk, so
  // a full disk or a failing write never leaves a truncated file under the chosen name.
  QSaveFile file(path);
  QString failure;
  if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    const std::string script = ScriptorScript(trace_);
    const auto size = static_cast<qint64>(script.size());
    // Flushed here and checked: Qt 6.4's commit() closes the file through a flush whose failure
    // it does not look at, and would rename the short file into place.
    if (file.write(script.data(), size) != size || !file.flush()) {
      failure = file.errorString();
      file.cancelWriting();
    }
    // Closes and renames; on failure the temporary file is removed and the chosen one stays.
    if (file.commit()) return true;
  }
  if (failure.isEmpty()) failure = file.errorString();
  ShowMessage(
      this,
      "The PC/SC trace was not saved to " + path.toStdString() + ": " + failure.toStdString() + ".",
      MessageIcon::Critical);
  return false;
}

void TraceWindow::SaveAs() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save PC/SC Trace"), QStringLiteral("telvar-trace.txt"),
      QStringLiteral("scriptor scripts (*.txt);;All files (*)"));
  if (!path.isEmpty()) SaveTo(path);
}

TraceWindow* ShowTraceWindow(PcscTrace& trace, QWidget* opener) {
  static QPointer<TraceWindow> window;
  if (window == nullptr) {
    window = new TraceWindow(trace, opener);
    window->setAttribute(Qt::WA_DeleteOnClose);
  } else if (window->parentWidget() != opener) {
    const QRect where = window->geometry();
    window->setParent(opener, Qt::Window);
    window->setGeometry(where);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace telvar::ui
