#include "data/CardDataWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QVBoxLayout>

#include "card/Conversions.h"
#include "data/Atr.h"
#include "data/DataFile.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/MessageBox.h"

namespace telvar::ui {

namespace {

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
  text->setTabChangesFocus(true);
  return text;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

QLabel* Caption(QWidget* parent, const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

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
  for (int i = 0; i < kCardFileCount; ++i) {
    fileCombo_->addItem(QStringLiteral("%1  (%2 bytes)")
                            .arg(QString::fromStdString(CardFileName(i)))
                            .arg(kCardFileSizes[i]));
  }
  fileCombo_->view()->setAccessibleName(QStringLiteral("Card files"));
  readButton_ = Button(this, "ReadAllButton", QStringLiteral("&Read All"));
  saveButton_ = Button(this, "SaveButton", QStringLiteral("&Save As..."));
  restoreButton_ = Button(this, "RestoreButton", QStringLiteral("Res&tore From..."));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("ProgressBar"));
  progress_->setAccessibleName(QStringLiteral("Transfer progress"));
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%v of %m bytes"));
  cancelButton_ = Button(this, "CancelButton", QStringLiteral("Cancel"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLabel"));
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setText(QStringLiteral("Pick a card file and Read All."));
  dump_ = ReadOnlyText(this, "DumpText", QStringLiteral("Card file contents"));
  atr_ = ReadOnlyText(this, "AtrText", QStringLiteral("ATR decoded"));
  cardName_ = ReadOnlyText(this, "CardNameText", QStringLiteral("Card name"));
  cardName_->setMaximumHeight(cardName_->fontMetrics().lineSpacing() * 4);
  closeButton_ = Button(this, "CloseButton", QStringLiteral("Close"));

  auto* top = new QHBoxLayout;
  top->addWidget(Caption(this, QStringLiteral("&File:"), fileCombo_));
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
  layout->addLayout(top);
  layout->addLayout(transfer);
  layout->addWidget(status_);
  layout->addWidget(Caption(this, QStringLiteral("C&ontents:"), dump_));
  layout->addWidget(dump_, 3);
  layout->addWidget(Caption(this, QStringLiteral("&ATR:"), atr_));
  layout->addWidget(atr_, 2);
  layout->addWidget(Caption(this, QStringLiteral("Card &name:"), cardName_));
  layout->addWidget(cardName_);
  layout->addLayout(bottom);

  // The keyboard goes through the controls in reading order.
  QWidget* order[] = {fileCombo_, readButton_, saveButton_, restoreButton_, cancelButton_,
                      dump_,      atr_,        cardName_,   closeButton_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  SetUpKeyboard(this);

  connect(readButton_, &QPushButton::clicked, this, &CardDataWindow::ReadAll);
  connect(saveButton_, &QPushButton::clicked, this, &CardDataWindow::SaveAs);
  connect(restoreButton_, &QPushButton::clicked, this, &CardDataWindow::ChooseRestoreFile);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelRequested_ = true; });
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);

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

CardDataWindow::~CardDataWindow() {
  qApp->removeEventFilter(this);
}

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

void CardDataWindow::ShowStatus(const std::string& text) {
  status_->setText(FromUtf8(text));
}

void CardDataWindow::UpdateButtons() {
  fileCombo_->setEnabled(!busy_);
  readButton_->setEnabled(!busy_);
  restoreButton_->setEnabled(!busy_);
  saveButton_->setEnabled(!busy_ && lastRead_ && lastRead_->complete);
  cancelButton_->setEnabled(busy_);
  closeButton_->setEnabled(!busy_);
}

void CardDataWindow::SetBusy(bool busy, std::size_t total) {
  busy_ = busy;
  cancelRequested_ = false;
  if (busy) {
    progress_->setRange(0, static_cast<int>(total));
    progress_->setValue(0);
    // While the card works, only this window takes input: no other window's command can
    // come between two chunks.
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
  UpdateButtons();
  if (busy) cancelButton_->setFocus();
}

bool CardDataWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!busy_ || !watched->isWidgetType()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
      return static_cast<QWidget*>(watched)->window() != this;
    default:
      return false;
  }
}

bool CardDataWindow::Advance(std::size_t done, std::size_t total) {
  progress_->setMaximum(static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
  QApplication::processEvents();
  return !cancelRequested_;
}

void CardDataWindow::ReadAll() {
  if (busy_) return;
  const int file = SelectedFile();
  lastRead_.reset();
  dump_->clear();
  ShowStatus("Reading " + CardFileName(file) + "...");
  SetBusy(true, kCardFileSizes[file]);
  ReadResult result = ReadWholeFile(pcsc_, card_, file, *this);
  SetBusy(false, 0);
  dump_->setPlainText(FromUtf8(HexDump(result.bytes.data(), result.bytes.size())));
  ShowStatus(ReadReport(result));
  lastRead_ = std::move(result);
  UpdateButtons();
  if (closeRequested_) close();
}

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

void CardDataWindow::SaveAs() {
  if (!lastRead_ || !lastRead_->complete) {
    SaveTo(QString());  // says why
    return;
  }
  const QString raw = QStringLiteral("Raw bytes (*.bin)");
  const QString hex = QStringLiteral("Hex text (*.hex)");
  QString filter = raw;
  const QString suggested =
      QStringLiteral("card-%1.bin")
          .arg(QString::fromStdString(CardFileName(lastRead_->file)).remove(' '));
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Card File"), suggested,
                                              raw + QStringLiteral(";;") + hex, &filter);
  if (path.isEmpty()) return;
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix != QLatin1String("bin") && suffix != QLatin1String("hex"))
    path += filter == hex ? QStringLiteral(".hex") : QStringLiteral(".bin");
  SaveTo(path);
}

void CardDataWindow::ChooseRestoreFile() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Restore Card File From"), QString(),
      QStringLiteral(
          "Card files (*.bin *.hex);;Raw bytes (*.bin);;Hex text (*.hex);;All files (*)"));
  if (!path.isEmpty()) RestoreFrom(path);
}

void CardDataWindow::RestoreFrom(const QString& path) {
  if (busy_) return;
  const int file = SelectedFile();
  const std::string name = path.toStdString();
  QFile input(path);
  if (!input.open(QIODevice::ReadOnly)) {
    ShowMessage(
        this,
        "Cannot read " + name + ": " + input.errorString().toStdString() + ". Nothing was sent.",
        MessageIcon::Critical);
    return;
  }
  const QByteArray content = input.readAll();
  const LoadedData loaded =
      LoadDataFile(std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
                   FormatForPath(name));
  std::string refusal =
      loaded.Ok() ? RestoreRefusal(file, loaded.bytes.size()) : loaded.error + " Nothing was sent.";
  if (!refusal.empty()) {
    ShowStatus("Restore refused: " + refusal);
    ShowMessage(this, "Cannot restore from " + name + ": " + refusal, MessageIcon::Critical);
    return;
  }
  const std::string question =
      RestoreQuestion(file, loaded.bytes.size(), QFileInfo(path).fileName().toStdString());
  if (!confirm_(FromUtf8(question))) {
    ShowStatus("Restore not confirmed. Nothing was sent.");
    return;
  }
  if (lastRead_ && lastRead_->file == file) {  // the dump no longer shows the card
    lastRead_.reset();
    dump_->clear();
  }
  ShowStatus("Restoring " + CardFileName(file) + "...");
  SetBusy(true, loaded.bytes.size());
  const RestoreResult result = RestoreFile(pcsc_, card_, file, loaded.bytes, *this);
  SetBusy(false, 0);
  const std::string report = RestoreReport(result);
  ShowStatus(report);
  ShowMessage(this, report, result.complete ? MessageIcon::Information : MessageIcon::Critical);
  if (closeRequested_) close();
}

void CardDataWindow::RefreshAtr() {
  const std::optional<std::vector<std::uint8_t>> atr = CurrentAtr(pcsc_, card_);
  if (!atr) {
    atr_->setPlainText(QStringLiteral("No card is connected: connect a card to see its ATR."));
    cardName_->setPlainText(QString());
    return;
  }
  const AtrDecoding decoding = DecodeAtr(*atr);
  atr_->setPlainText(FromUtf8("ATR: " + telvar::AtrText(atr->data(), atr->size()) + "\n\n" +
                              FormatAtrDecoding(decoding)));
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
  text.pop_back();
  cardName_->setPlainText(FromUtf8(text));
}

void CardDataWindow::reject() {
  if (busy_) {
    cancelRequested_ = true;  // Escape during a transfer cancels it
    return;
  }
  QDialog::reject();
}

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
