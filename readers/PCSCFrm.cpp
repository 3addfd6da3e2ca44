/*
 * Builds the reader selection dialog and hands each button's action to logic_, which receives this
 * dialog as its view. The methods below read and fill the widgets for it. ShowModal runs the load
 * and can also start a reader list follower thread, whose lists are queued to this dialog and
 * merged by ShowReaders. Readers are kept as the exact bytes the service listed, so a selected
 * reader is named by those bytes. The destructor runs the logic's teardown.
 */
#include "readers/PCSCFrm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <algorithm>

#include "card/Conversions.h"
#include "readers/CardConnectForm.h"
#include "session/ReaderListThread.h"
#include "session/ReaderWatch.h"
#include "trace/TraceWindow.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"

namespace telvar {

namespace {

// Every button of the dialog is created here, so none of them becomes the default for Enter.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
  auto* button = ui::MakeCaptioned<QPushButton>(parent, name, caption, left, top, width, height);
  button->setAutoDefault(false);  // no default button; Enter clicks the focused one
  ui::ClickOnEnter(button);
  return button;
}

}  // namespace

PCSCFrm::PCSCFrm(Pcsc& pcsc, Module1& card, QWidget* parent, PcscTrace* trace)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint),
      logic_(pcsc, card, *this),
      trace_(trace) {
  setObjectName(QStringLiteral("PCSCFrm"));
  setWindowTitle(QStringLiteral("Please select PCSC Reader Unit"));
  setWindowIcon(ui::WindowIcon());
  setFixedSize(ui::Twips(7470), ui::Twips(6480));
  BuildWidgets();
  ui::SetUpKeyboard(this);
}

PCSCFrm::~PCSCFrm() {
  // This body runs before the child widgets are deleted, so the teardown can still reach the whole
  // dialog.
  logic_.Teardown();
}

void PCSCFrm::BuildWidgets() {
  auto* listLabel = new QLabel(QStringLiteral("Select a Reader :"), this);
  listLabel->setObjectName(QStringLiteral("ReaderListLabel"));
  ui::Place(listLabel, 240, 240, 1335, 255);

  ReaderListCombo_ = new QComboBox(this);
  ReaderListCombo_->setObjectName(QStringLiteral("ReaderListCombo"));
  // The user may type a reader name, but NoInsert keeps a typed name out of the list.
  ReaderListCombo_->setEditable(true);
  ReaderListCombo_->setInsertPolicy(QComboBox::NoInsert);
  ReaderListCombo_->setEditText(QStringLiteral("ReaderListCombo"));
  ui::Place(ReaderListCombo_, 1560, 240, 5895, 315);
  listLabel->setBuddy(ReaderListCombo_);
  // The box, and the text field and list inside it, which screen readers reach on their own.
  ReaderListCombo_->setAccessibleName(QStringLiteral("Reader"));
  ReaderListCombo_->lineEdit()->setAccessibleName(QStringLiteral("Reader"));
  ReaderListCombo_->view()->setAccessibleName(QStringLiteral("Readers"));

  CardConnect_ = Button(this, "CardConnect", QStringLiteral("Card &Connect"), 240, 720, 1335, 375);
  // Stays disabled until ShowReaders receives a list with at least one reader.
  CardConnect_->setEnabled(false);
  connect(CardConnect_, &QPushButton::clicked, this, [this] { logic_.CardConnect(); });
  auto* disconnect =
      Button(this, "CardDisconnect", QStringLiteral("Card &Disconnect"), 1680, 720, 1335, 375);
  connect(disconnect, &QPushButton::clicked, this, [this] { logic_.CardDisconnect(); });
  auto* version =
      Button(this, "BtnGetVersion", QStringLiteral("Get&Version"), 3120, 720, 1335, 375);
  connect(version, &QPushButton::clicked, this, [this] { logic_.GetVersion(); });
  auto* attributes =
      Button(this, "BtnGetAttrib", QStringLiteral("Get&Attributes"), 4560, 720, 1335, 375);
  connect(attributes, &QPushButton::clicked, this, [this] { logic_.GetAttributes(); });
  auto* clear =
      Button(this, "BtnClearContents", QStringLiteral("C&learContent"), 6120, 720, 1215, 375);
  connect(clear, &QPushButton::clicked, this, [this] { logic_.ClearContent(); });

  Message_ = new QTextEdit(this);
  Message_->setObjectName(QStringLiteral("Message"));
  Message_->setReadOnly(true);
  Message_->setLineWrapMode(QTextEdit::WidgetWidth);
  ui::NameScrollArea(Message_, QStringLiteral("Messages"));
  ui::MakeReadableByKeyboard(Message_);
  ui::Place(Message_, 240, 1200, 7095, 3615);

  auto* notice = new QLabel(
      QStringLiteral("Ensure that the PCSC reader is correctly attached and drivers installed on "
                     "your PC. Drivers may be installed from the Installation Disk"),
      this);
  notice->setObjectName(QStringLiteral("Label1"));
  notice->setFrameShape(QFrame::Box);
  notice->setWordWrap(true);
  ui::Place(notice, 840, 5040, 6015, 495);

  ui::LogoLabel(this, 2520, 5640);

  // The Trace button exists only when a trace was given to the constructor.
  if (trace_ != nullptr) {
    auto* traceButton = Button(this, "BtnTrace", QStringLiteral("&Trace..."), 240, 5880, 1215, 375);
    traceButton->setToolTip(QStringLiteral("PC/SC Trace: every call to the reader and the card"));
    connect(traceButton, &QPushButton::clicked, this,
            [this] { ui::ShowTraceWindow(*trace_, this); });
  }

  auto* close = Button(this, "Command1", QStringLiteral("&Close"), 6120, 5880, 1215, 375);
  // Escape is ignored, so Close or the window's close button ends the dialog.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void PCSCFrm::Load() {
  logic_.Load();
}

int PCSCFrm::ShowModal() {
  // The load runs each time the dialog is shown, before the follower starts and before the event
  // loop runs.
  Load();
  std::unique_ptr<ReaderListThread> follower;
  // Without waits_ no follower runs, and the list stays as the load left it.
  if (waits_ != nullptr) {
    follower = std::make_unique<ReaderListThread>(waits_);
    // Listed is emitted on the follower's thread; the queued connection runs ShowReaders on the
    // dialog's thread, inside exec's event loop.
    connect(
        follower.get(), &ReaderListThread::Listed, this,
        [this](const ReaderListUpdate& update) { ShowReaders(update.readers); },
        Qt::QueuedConnection);
    follower->Start();
  }
  return exec();  // the follower is cancelled and joined as it goes
}

void PCSCFrm::ShowReaders(const std::vector<std::string>& readers) {
  // Compared by the bytes the service listed, which each item keeps.
  std::vector<std::string> before;
  // The old list is read from the items' stored bytes, not from their shown text, which
  // VisibleText may have escaped.
  for (int i = 0; i < ReaderListCombo_->count(); ++i) {
    before.push_back(ReaderListCombo_->itemData(i).toByteArray().toStdString());
  }
  // An unchanged list is not rebuilt, so the user's typing and selection stay as they are.
  if (before != readers) {
    // The text to keep is taken before clear(), because ReaderBoxText reads the current items.
    const std::string text = ReaderBoxTextAfter(before, ReaderBoxText(), readers);
    // Blocks the box's signals while it is cleared and refilled.
    const QSignalBlocker blocker(ReaderListCombo_);
    ReaderListCombo_->clear();
    for (const std::string& name : readers) AddReader(name);
    // A kept text that matches a listed name is selected as that item, so its stored bytes are
    // used later; any other text stays as typed text.
    const auto listed = std::find(readers.begin(), readers.end(), text);
    if (listed != readers.end()) {
      ReaderListCombo_->setCurrentIndex(static_cast<int>(listed - readers.begin()));
    } else {
      ReaderListCombo_->setEditText(QString::fromStdString(text));
    }
    // The logic is told whether the box was empty before this list arrived.
    logic_.ReadersListed(before.empty());
  }
  // Runs for unchanged lists too, so the button follows every list received.
  SetCardConnectEnabled(!readers.empty());
}

void PCSCFrm::keyPressEvent(QKeyEvent* event) {
  if (!ui::IgnoreEscape(event)) QDialog::keyPressEvent(event);  // no cancel button
}

void PCSCFrm::ShowMessage(const std::string& text, MessageIcon icon) {
  ui::ShowMessage(this, text, icon);
}

// A listed reader is connected by the exact bytes the service listed, which need not be UTF-8
// (pcscd cuts long names inside a character; a driver may use Latin-1): decoded and encoded
// again they would name no reader. Only a name the user typed goes through text encoding.
std::string PCSCFrm::ReaderBoxText() {
  // When the edited text no longer matches the current item, another item with exactly that text
  // is searched for, case-sensitively; only a match found this way or the current item supplies
  // stored bytes.
  const QString text = ReaderListCombo_->currentText();
  int index = ReaderListCombo_->currentIndex();
  if (index < 0 || ReaderListCombo_->itemText(index) != text)
    index = ReaderListCombo_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) {
    const QVariant listed = ReaderListCombo_->itemData(index);
    // Only items added through AddReader carry a byte array; anything else falls through to the
    // typed text, encoded as UTF-8.
    if (listed.typeId() == QMetaType::QByteArray) return listed.toByteArray().toStdString();
  }
  return text.toStdString();
}

ConnectOptions PCSCFrm::RunConnectOptionsDialog() {
  // The form lives on the stack, so Result is read after exec returns and before the form is
  // destroyed.
  CardConnectForm form(this);
  form.exec();
  return form.Result();
}

void PCSCFrm::SetMessageText(const std::string& text) {
  // The raw text is kept in messageText_, while the box shows the form that ui::ScreenText gives.
  messageText_ = text;
  Message_->setPlainText(ui::ScreenText(text));
}

void PCSCFrm::ClearReaderBox() {
  ReaderListCombo_->clear();
  // The edit field is emptied explicitly, so no earlier typed text remains after clear().
  ReaderListCombo_->setEditText(QString());
}

void PCSCFrm::AddReader(const std::string& name) {
  // Shown with every byte visible (an undecodable one as \xE9, never as a question mark);
  // the item keeps the listed bytes themselves.
  ReaderListCombo_->addItem(QString::fromStdString(VisibleText(name)),
                            QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

int PCSCFrm::ReaderCount() {
  return ReaderListCombo_->count();
}

void PCSCFrm::SelectReader(int index) {
  // An index of -1 leaves no item selected.
  ReaderListCombo_->setCurrentIndex(index);
}

void PCSCFrm::SetCardConnectEnabled(bool enabled) {
  CardConnect_->setEnabled(enabled);
}

}  // namespace telvar
