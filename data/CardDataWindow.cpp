/*
 * A non-modal window that reads one TELVAR card file whole, saves it as raw bytes or hex text, and
 * writes a saved file back to the card, while showing the reader, the decoded ATR and any known
 * names for the card. Run drives a ReadTransfer or RestoreTransfer one chunk per event-loop turn
 * and keeps the controls disabled while busy_. Cancel, Escape, a close request and a connection
 * change only set the flags cancelRequested_, closeRequested_ and connectionMoved_, which ReadAll
 * and RestoreFrom check once Run returns. lastRead_ holds the last read, and Save is enabled only
 * when that read is complete.
 */
#include "data/CardDataWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include "card/Conversions.h"
#include "data/Atr.h"
#include "data/DataFile.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/MessageBox.h"

namespace telvar::ui {

namespace {

// Builds a fixed-font, non-wrapping, read-only text box with an accessible name, which the
// keyboard can still enter to select and copy.
QPlainTextEdit* ReadOnlyText(QWidget* parent, const char* name, const QString& accessibleName) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(QString::fromLatin1(name));
  NameScrollArea(text, accessibleName);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Read-only, but the keyboard still reaches it (to select and copy).
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFocusPolicy(Qt::StrongFocus);
  // Tab moves on to the next control instead of staying inside the box.
  text->setTabChangesFocus(true);
  return text;
}

// The length is passed, so the whole std::string is converted, including any NUL bytes.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

// Builds the widgets, layouts, tab order and connections, installs the default Yes/No
// confirmation, and ends by setting the buttons and showing the current ATR. knownAtrLocations_ is
// where RefreshAtr looks for the list of known ATRs.
CardDataWindow::CardDataWindow(Pcsc& pcsc, Module1& card, QWidget* parent,
                               std::vector<std::string> knownAtrLocations)
    : QDialog(parent, Qt::Window),
      pcsc_(pcsc),
      card_(card),
      knownAtrLocations_(std::move(knownAtrLocations)) {
  setObjectName(QStringLiteral("CardDataWindow"));
  setWindowTitle(QStringLiteral("Card Data"));
  setWindowIcon(WindowIcon());
  setModal(false);
  resize(760, 640);

  fileCombo_ = new QComboBox(this);
  fileCombo_->setObjectName(QStringLiteral("FileCombo"));
  // One entry per card file, in order, so a combo index is the file index used by CardFileName and
  // the transfers; entry 3 reads "9F 03  (64 bytes)".
  for (int i = 0; i < kCardFileCount; ++i) {
    fileCombo_->addItem(QStringLiteral("%1  (%2 bytes)")
                            .arg(QString::fromStdString(CardFileName(i)))
                            .arg(kCardFileSizes[i]));
  }
  fileCombo_->view()->setAccessibleName(QStringLiteral("Card files"));
  readButton_ = NamedButton(this, "ReadAllButton", QStringLiteral("&Read All"));
  saveButton_ = NamedButton(this, "SaveButton", QStringLiteral("&Save As..."));
  restoreButton_ = NamedButton(this, "RestoreButton", QStringLiteral("Res&tore From..."));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("ProgressBar"));
  progress_->setAccessibleName(QStringLiteral("Transfer progress"));
  progress_->setFormat(QStringLiteral("%v of %m bytes"));
  progress_->reset();  // no text before the first transfer
  cancelButton_ = NamedButton(this, "CancelButton", QStringLiteral("Cancel"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLabel"));
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setText(QStringLiteral("Pick a card file and Read All."));
  // Which reader and card the window works on: a restore must not go to another by mistake.
  reader_ = new QLabel(this);
  reader_->setObjectName(QStringLiteral("ReaderText"));
  reader_->setAccessibleName(QStringLiteral("Reader"));
  reader_->setTextFormat(Qt::PlainText);
  reader_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  dump_ = ReadOnlyText(this, "DumpText", QStringLiteral("Card file contents"));
  atr_ = ReadOnlyText(this, "AtrText", QStringLiteral("ATR decoded"));
  cardName_ = ReadOnlyText(this, "CardNameText", QStringLiteral("Card name"));
  // Four lines high at most, so the contents and ATR boxes keep most of the space.
  cardName_->setMaximumHeight(cardName_->fontMetrics().lineSpacing() * 4);
  closeButton_ = NamedButton(this, "CloseButton", QStringLiteral("Close"));

  auto* top = new QHBoxLayout;
  top->addWidget(CaptionFor(this, QStringLiteral("&File:"), fileCombo_));
  top->addWidget(fileCombo_);
  top->addWidget(readButton_);
  top->addWidget(saveButton_);
  top->addWidget(restoreButton_);
  top->addStretch();
  auto* transfer = new QHBoxLayout;
  transfer->addWidget(progress_, 1);
  transfer->addWidget(cancelButton_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(closeButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(reader_);
  layout->addLayout(top);
  layout->addLayout(transfer);
  layout->addWidget(status_);
  layout->addWidget(CaptionFor(this, QStringLiteral("C&ontents:"), dump_));
  layout->addWidget(dump_, 3);
  layout->addWidget(CaptionFor(this, QStringLiteral("&ATR:"), atr_));
  layout->addWidget(atr_, 2);
  layout->addWidget(CaptionFor(this, QStringLiteral("Card &name:"), cardName_));
  layout->addWidget(cardName_);
  layout->addLayout(bottom);

  // The keyboard goes through the controls in reading order.
  QWidget* order[] = {fileCombo_, readButton_, saveButton_, restoreButton_, cancelButton_,
                      dump_,      atr_,        cardName_,   closeButton_};
  // Chains neighbouring pairs: the nine controls give eight setTabOrder calls.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  SetUpKeyboard(this);

  connect(readButton_, &QPushButton::clicked, this, &CardDataWindow::ReadAll);
  connect(saveButton_, &QPushButton::clicked, this, &CardDataWindow::SaveAs);
  connect(restoreButton_, &QPushButton::clicked, this, &CardDataWindow::ChooseRestoreFile);
  // Cancel only sets the flag; Run's step checks it before the next chunk, so the chunk already
  // under way still finishes.
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelRequested_ = true; });
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
  // The contents always belong to the card file the box names.
  connect(fileCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    // Only contents read from another file are cleared; choosing the same file again keeps them.
    if (lastRead_ && lastRead_->file != index) ClearContents();
  });

  // No is the default button, so pressing Enter never starts a write. Plain text keeps the file
  // name and reader name in the question from being shown as markup.
  confirm_ = [this](const QString& question) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kApplicationTitle), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
  };
  UpdateButtons();
  RefreshAtr();
}

CardDataWindow::~CardDataWindow() = default;

// The combo index is the card file index, because the entries were added in file order.
int CardDataWindow::SelectedFile() const {
  return fileCombo_->currentIndex();
}

void CardDataWindow::SelectFile(int index) {
  fileCombo_->setCurrentIndex(index);
}

QString CardDataWindow::DumpText() const {
  return dump_->toPlainText();
}
QString CardDataWindow::AtrText() const {
  return atr_->toPlainText();
}
QString CardDataWindow::CardNameText() const {
  return cardName_->toPlainText();
}
QString CardDataWindow::StatusText() const {
  return status_->text();
}
QString CardDataWindow::ReaderText() const {
  return reader_->text();
}

void CardDataWindow::ShowStatus(const std::string& text) {
  status_->setText(FromUtf8(text));
}

// While busy only Cancel is enabled. Save also needs a read that finished.
void CardDataWindow::UpdateButtons() {
  fileCombo_->setEnabled(!busy_);
  readButton_->setEnabled(!busy_);
  restoreButton_->setEnabled(!busy_);
  saveButton_->setEnabled(!busy_ && lastRead_ && lastRead_->complete);
  cancelButton_->setEnabled(busy_);
  closeButton_->setEnabled(!busy_);
}

// cancelRequested_ is cleared both when a transfer starts and when it ends, so a stale Cancel
// never stops the next transfer. connectionMoved_ is cleared only at the start, so it still holds
// after Run for the caller to check.
void CardDataWindow::SetBusy(bool busy, std::size_t total) {
  busy_ = busy;
  cancelRequested_ = false;
  if (busy) {
    connectionMoved_ = false;
    progress_->setRange(0, static_cast<int>(total));
    progress_->setValue(0);
  }
  UpdateButtons();
  // The other controls are now disabled; focus goes to Cancel so the keyboard can stop the
  // transfer at once.
  if (busy) cancelButton_->setFocus();
  emit TransferRunning(busy);
}

// Transfer must offer Total, Done, Step, Ended, Cancel and Result. Run returns only after the
// transfer has ended, failed or been cancelled.
template <typename Transfer>
void CardDataWindow::Run(Transfer& transfer) {
  SetBusy(true, transfer.Total());
  // Each chunk is a call from the event loop, as a click is: in between, the window and every
  // other take their input as ever (the main window's card commands are held meanwhile).
  auto step = [&] {
    if (cancelRequested_) transfer.Cancel();
    if (transfer.Ended() || !transfer.Step()) return false;
    // The maximum is set again after each chunk, because Total can change once the first SELECT
    // gives the card's own file size.
    progress_->setMaximum(static_cast<int>(transfer.Total()));
    progress_->setValue(static_cast<int>(transfer.Done()));
    return true;
  };
  // The first chunk runs directly; a transfer that ends at once never enters the nested loop.
  // loop.exec blocks Run until quit, while windows keep processing their events.
  if (step()) {
    QEventLoop loop;
    QTimer next;
    next.setSingleShot(true);
    connect(&next, &QTimer::timeout, &loop, [&] {
      if (step()) {
        // A zero-delay single shot lets pending events, such as a Cancel click, be handled before
        // the next chunk.
        next.start(0);
      } else {
        loop.quit();
      }
    });
    next.start(0);
    loop.exec();
  }
  SetBusy(false, 0);
}

void CardDataWindow::ClearContents() {
  lastRead_.reset();
  dump_->clear();
  UpdateButtons();
}

// Ignored while busy, since the nested event loop could deliver another call. The contents are
// cleared first, so a failed read never leaves an older file's bytes in view.
void CardDataWindow::ReadAll() {
  if (busy_) return;
  const int file = SelectedFile();
  ClearContents();
  ShowStatus("Reading " + CardFileName(file) + "...");
  ReadTransfer transfer(pcsc_, card_, file);
  Run(transfer);
  const ReadResult& result = transfer.Result();
  // After a connection change the bytes belong to the previous card, so only the report is shown
  // and nothing is kept for Save.
  if (connectionMoved_) {
    AfterTransfer(ReadReport(result));
  } else {
    // Even an incomplete read shows its bytes (only the chunks answered in full), but Save stays
    // disabled unless the read is complete.
    dump_->setPlainText(FromUtf8(HexDump(result.bytes.data(), result.bytes.size())));
    ShowStatus(ReadReport(result));
    lastRead_ = result;
  }
  UpdateButtons();
  // A close asked for during the transfer was put off by closeEvent and happens now.
  if (closeRequested_) close();
}

void CardDataWindow::AfterTransfer(const std::string& report) {
  ShowConnection();
  ShowStatus(report + " The connection changed meanwhile: the card now connected is shown.");
}

// The format follows the path's extension through FormatForPath. A short write counts as a
// failure, just like a failed open or commit.
bool CardDataWindow::SaveTo(const QString& path) {
  if (!lastRead_ || !lastRead_->complete) {
    ShowMessage(this,
                "Nothing complete was read: Read All of a card file must finish before it can be "
                "saved. Nothing was written.",
                MessageIcon::Critical);
    return false;
  }
  const std::string content = DataFileContent(lastRead_->bytes, FormatForPath(path.toStdString()));
  QSaveFile file(path);  // a temporary file beside it, renamed over it on commit
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(content.data(), static_cast<qint64>(content.size())) ==
                           static_cast<qint64>(content.size()) &&
                       file.commit();
  if (!written) {
    // The reason is taken before cancelWriting, which discards the temporary file so the target is
    // left as it was.
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    ShowMessage(this,
                "Cannot write " + path.toStdString() + ": " + reason + ". Nothing was written.",
                MessageIcon::Critical);
    return false;
  }
  ShowStatus(
      "Saved the " + std::to_string(lastRead_->bytes.size()) + " bytes of " +
      CardFileName(lastRead_->file) + " to " + path.toStdString() +
      (FormatForPath(path.toStdString()) == DataFormat::Hex ? " as hex text." : " as raw bytes."));
  return true;
}

// Suggests a name such as "card-9F03.bin" from CardFileName(3) with the space removed.
void CardDataWindow::SaveAs() {
  if (!lastRead_ || !lastRead_->complete) {
    // An empty path is never opened; the call only shows why nothing can be saved.
    SaveTo(QString());  // says why
    return;
  }
  const QString raw = QStringLiteral("Raw bytes (*.bin)");
  const QString hex = QStringLiteral("Hex text (*.hex)");
  QString filter = raw;
  const QString suggested =
      QStringLiteral("card-%1.bin")
          .arg(QString::fromStdString(CardFileName(lastRead_->file)).remove(' '));
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Card File"),
                                              QDir::home().filePath(suggested),
                                              raw + QStringLiteral(";;") + hex, &filter);
  if (path.isEmpty()) return;
  const QString suffix = QFileInfo(path).suffix().toLower();
  // If the chosen name has neither suffix, the chosen filter's suffix is added, so SaveTo's format
  // matches the filter: "dump" with the Hex filter becomes "dump.hex".
  if (suffix != QLatin1String("bin") && suffix != QLatin1String("hex"))
    path += filter == hex ? QStringLiteral(".hex") : QStringLiteral(".bin");
  SaveTo(path);
}

void CardDataWindow::ChooseRestoreFile() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Restore Card File From"), QDir::homePath(),
      QStringLiteral(
          "Card files (*.bin *.hex);;Raw bytes (*.bin);;Hex text (*.hex);;All files (*)"));
  if (!path.isEmpty()) RestoreFrom(path);
}

namespace {

// Anything that exists but is neither a directory nor a regular file, such as a device or a pipe,
// counts as Other.
SourceKind KindOf(const QFileInfo& info) {
  if (!info.exists()) return SourceKind::Missing;
  if (info.isDir()) return SourceKind::Directory;
  return info.isFile() ? SourceKind::Regular : SourceKind::Other;
}

}  // namespace

// Checks in order: the kind of source, opening it, its size, parsing it, and whether the data fits
// the card file. Each refusal resets the progress bar, shows a status and a message, and returns
// before anything reaches the card. Only confirmation starts the transfer.
void CardDataWindow::RestoreFrom(const QString& path) {
  if (busy_) return;
  const int file = SelectedFile();
  const std::string name = path.toStdString();
  const DataFormat format = FormatForPath(name);
  auto refuse = [&](const std::string& refusal) {
    progress_->reset();
    ShowStatus("Restore refused: " + refusal);
    ShowMessage(this, "Cannot restore from " + name + ": " + refusal, MessageIcon::Critical);
  };
  // Asked before anything is opened: only a regular file is, and only as much of it is read
  // as the largest valid file for the card file, and one byte more to tell it is longer.
  const std::string notAFile = SourceKindRefusal(KindOf(QFileInfo(path)));
  if (!notAFile.empty()) return refuse(notAFile);
  QFile input(path);
  if (!input.open(QIODevice::ReadOnly)) {
    return refuse("Cannot read it: " + input.errorString().toStdString() + ". Nothing was sent.");
  }
  // If the source holds more than LargestSource bytes, content comes back one byte longer and
  // SourceSizeRefusal rejects it, without reading a large file whole.
  const QByteArray content = input.read(static_cast<qint64>(LargestSource(format, file) + 1));
  input.close();
  const std::string tooLong =
      SourceSizeRefusal(format, file, static_cast<std::size_t>(content.size()));
  if (!tooLong.empty()) return refuse(tooLong);
  const LoadedData loaded = LoadDataFile(
      std::string_view(content.constData(), static_cast<std::size_t>(content.size())), format);
  const std::string refusal =
      loaded.Ok() ? RestoreRefusal(file, loaded.bytes.size()) : loaded.error + " Nothing was sent.";
  if (!refusal.empty()) return refuse(refusal);
  const std::string question =
      RestoreQuestion(file, loaded.bytes.size(), QFileInfo(path).fileName().toStdString(),
                      VisibleText(card_.ReaderName));
  if (!confirm_(FromUtf8(question))) {
    progress_->reset();
    ShowStatus("Restore not confirmed. Nothing was sent.");
    return;
  }
  // Whatever the contents showed, the card file is about to change under them.
  ClearContents();
  ShowStatus("Restoring " + CardFileName(file) + "...");
  RestoreTransfer transfer(pcsc_, card_, file, loaded.bytes);
  Run(transfer);
  const RestoreResult& result = transfer.Result();
  const std::string report = RestoreReport(result);
  if (connectionMoved_) {
    AfterTransfer(report);
  } else {
    ShowStatus(report);
  }
  // The report appears as a message box in every case: Information when complete, Critical
  // otherwise.
  ShowMessage(this, report, result.complete ? MessageIcon::Information : MessageIcon::Critical);
  if (closeRequested_) close();
}

// During a transfer this only marks the stop and the change. ReadAll or RestoreFrom then call
// AfterTransfer to show the new card once the chunk under way has ended.
void CardDataWindow::FollowConnection() {
  if (busy_) {  // stop after the chunk under way; the new card is shown when it has ended
    cancelRequested_ = true;
    connectionMoved_ = true;
    return;
  }
  ShowConnection();
  ShowStatus(
      "The connection changed: the card now connected is shown. Pick a card file and "
      "Read All.");
}

void CardDataWindow::ShowConnection() {
  ClearContents();
  progress_->reset();
  RefreshAtr();
}

void CardDataWindow::RefreshAtr() {
  // An hCard of 0 is treated as no connection.
  reader_->setText(card_.hCard == 0 ? QStringLiteral("No card is connected.")
                                    : FromUtf8("The card in " + VisibleText(card_.ReaderName)));
  const std::optional<std::vector<std::uint8_t>> atr = CurrentAtr(pcsc_, card_);
  if (!atr) {
    atr_->setPlainText(QStringLiteral("No card is connected: connect a card to see its ATR."));
    cardName_->setPlainText(QString());
    return;
  }
  const AtrDecoding decoding = DecodeAtr(*atr);
  atr_->setPlainText(FromUtf8("ATR: " + telvar::AtrText(atr->data(), atr->size()) + "\n\n" +
                              FormatAtrDecoding(decoding)));
  // The known-ATR list is looked up again on each refresh, so a list installed later is found
  // without restarting.
  const std::optional<KnownAtrListFile> list = ReadKnownAtrList(knownAtrLocations_);
  if (!list) {
    cardName_->setPlainText(QStringLiteral(
        "The list of known ATRs (smartcard_list.txt, from pcsc-tools) is not installed: "
        "install pcsc-tools to see the card's name."));
    return;
  }
  const std::vector<std::string> names =
      KnownAtrDescriptions(ParseKnownAtrList(list->text), atr->data(), atr->size());
  if (names.empty()) {
    cardName_->setPlainText(FromUtf8("Not in the list of known ATRs (" + list->path + ")."));
    return;
  }
  // The list is a text file from outside: a control or bidirectional character in a name shows
  // escaped, and no name can break into two lines or reorder its neighbours.
  std::string text;
  for (const std::string& name : names) text += VisibleText(name) + "\n";
  // Removes the trailing newline. names is not empty here, so text is never empty.
  text.pop_back();
  cardName_->setPlainText(FromUtf8(text));
}

// Escape reaches reject. During a transfer it cancels instead of closing.
void CardDataWindow::reject() {
  if (busy_) {
    cancelRequested_ = true;  // Escape during a transfer cancels it
    return;
  }
  QDialog::reject();
}

// During a transfer the close is refused and recorded. ReadAll or RestoreFrom call close() again
// after Run returns, which then passes here with busy_ false.
void CardDataWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {  // stop after the chunk under way, then close
    cancelRequested_ = true;
    closeRequested_ = true;
    event->ignore();
    return;
  }
  closeRequested_ = false;
  QDialog::closeEvent(event);
}

// Keeps one window. The QPointer becomes null when WA_DeleteOnClose deletes the closed window, so
// the next call builds a new one. An open window keeps the pcsc and card it was built with and
// only refreshes its ATR before being raised.
CardDataWindow* ShowCardDataWindow(Pcsc& pcsc, Module1& card, QWidget* opener) {
  static QPointer<CardDataWindow> window;
  if (window == nullptr) {
    window = new CardDataWindow(pcsc, card, opener);
    window->setAttribute(Qt::WA_DeleteOnClose);
  } else {
    window->RefreshAtr();
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace telvar::ui
