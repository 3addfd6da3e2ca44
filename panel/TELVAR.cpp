#include "panel/TELVAR.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <cstdlib>

#include "about/AboutWindow.h"
#include "card/Version.h"
#include "console/ApduConsoleWindow.h"
#include "data/CardDataWindow.h"
#include "panel/ByteText.h"
#include "panel/ByteTextEdit.h"
#include "panel/CardCommands.h"
#include "pin/PinForm.h"
#include "readers/PCSCFrm.h"
#include "readers/Reselect.h"
#include "session/CancelAside.h"
#include "session/CardMonitorThread.h"
#include "session/OffThreadPcsc.h"
#include "trace/TraceWindow.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"

namespace telvar {

namespace {

// The client area below the menu bar, in twips.
constexpr int kClientWidth = 12615;
constexpr int kClientHeight = 7560;
// The status bar below it: one line of the program's font.
constexpr int kStatusBarHeight = 330;
constexpr int kFrameInset = 120;  // Frame2's distance from the client area's left and right

const QString kSansSerif = QStringLiteral("MS Sans Serif");
const QString kTrebuchet = QStringLiteral("Trebuchet MS");

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
  auto* button = ui::MakeCaptioned<QPushButton>(parent, name, caption, left, top, width, height);
  ui::ClickOnEnter(button);
  return button;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption, int left, int top,
              int width, int height, Qt::Alignment alignment, const QFont& font) {
  auto* label = ui::MakeCaptioned<QLabel>(parent, name, caption, left, top, width, height);
  label->setAlignment(alignment);
  label->setFont(font);
  return label;
}

// The box beside a slider that shows its value, "0001" until the first change.
QLabel* ValueBox(QWidget* frame, const char* name, int top, const QFont& font) {
  QLabel* box =
      Label(frame, name, QStringLiteral("0001"), 1320, top, 735, 375, Qt::AlignCenter, font);
  box->setFrameShape(QFrame::Box);
  return box;
}

// A slider, named after its caption label; screen readers hear its value as its box shows it.
QScrollBar* Slider(QWidget* frame, const char* name, int top, int maximum, QLabel* caption,
                   const QString& accessibleName) {
  auto* slider = ui::MakePlaced<ui::ValueScrollBar>(frame, name, 2160, top, 5055, 375);
  slider->setRange(1, maximum);
  slider->setValue(1);
  slider->SetValueText([](int value) { return QString::fromStdString(FourDigitHex(value)); });
  slider->setAccessibleName(accessibleName);
  caption->setBuddy(slider);
  return slider;
}

// A framed panel with its caption at the top centre; the controls over it are drawn in front.
QLabel* Panel(QWidget* parent, const char* name, const QString& caption, int left, int top,
              int width, int height, const QFont& font) {
  QLabel* panel =
      Label(parent, name, caption, left, top, width, height, Qt::AlignHCenter | Qt::AlignTop, font);
  panel->setFrameShape(QFrame::Box);
  // Right under the top line: a framed QLabel otherwise indents its text from the aligned edge
  // by half an "x" (5 pixels here), which pushed "PIN Admin", whose box begins only 360 twips
  // above its first buttons, down onto them.
  panel->setIndent(0);
  return panel;
}

}  // namespace

QString VersionLabelText() {
  return QStringLiteral(" Ver: %1.%2.%3     24-April-2007        ")
      .arg(kVersionMajor)
      .arg(kVersionMinor)
      .arg(kVersionPatch);
}

TELVAR::TELVAR(Pcsc& pcsc, Module1& card, DECLARE& exchange, PinDefaults pinDefaults,
               PcscTrace* trace, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      pcsc_(pcsc),
      card_(card),
      exchange_(exchange),
      endProgram_([] { std::exit(EXIT_SUCCESS); }),
      trace_(trace),
      panel_(pcsc, card, exchange, *this, std::move(pinDefaults)),
      keeper_(pcsc, card) {
  setObjectName(QStringLiteral("TELVAR"));
  setWindowTitle(
      QStringLiteral("TELVAR SDK - demonstration and development aid for the TELVAR memory card"));
  setWindowIcon(ui::WindowIcon());
  setFont(ui::ProgramFont(kSansSerif, 8.25, true));
  BuildMenus();
  BuildControls();
  BuildStatusBar();
  ConnectCommands();
}

TELVAR::~TELVAR() {
  if (monitor_) monitor_->Stop();
}

void TELVAR::EnableMonitor(std::shared_ptr<Pcsc> waits) {
  waits_ = std::make_shared<CancelAsidePcsc>(std::move(waits));
  monitor_ = std::make_unique<CardMonitorThread>(waits_, trace_);
  connect(monitor_.get(), &CardMonitorThread::Seen, this, &TELVAR::ShowSighting,
          Qt::QueuedConnection);
}

void TELVAR::BuildStatusBar() {
  // Below the client area: the window grows by its height, the client area stays as it is.
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  bar->setSizeGripEnabled(false);
  bar->setFixedHeight(ui::Twips(kStatusBarHeight));
  // Its texts line up with the frame above them rather than touch the window's edges (Qt leaves
  // no room at the right, where a size grip would go).
  bar->setContentsMargins(ui::Twips(kFrameInset), 0, ui::Twips(kFrameInset), 0);
  statusState_ = new QLabel(bar);
  statusState_->setObjectName(QStringLiteral("StatusState"));
  statusState_->setAccessibleName(QStringLiteral("Reader and card"));
  statusState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusNotice_ = new QLabel(bar);
  statusNotice_->setObjectName(QStringLiteral("StatusNotice"));
  statusNotice_->setAccessibleName(QStringLiteral("Notice"));
  bar->addWidget(statusState_, 1);
  bar->addPermanentWidget(statusNotice_);
}

void TELVAR::ApplyPendingSightings() {
  if (OffThreadPcsc::Waiting()) {
    QTimer::singleShot(50, this, &TELVAR::ApplyPendingSightings);
    return;
  }
  std::vector<CardSighting> pending;
  pending.swap(pendingSightings_);
  for (const CardSighting& sighting : pending) ShowSighting(sighting);
}

void TELVAR::ShowServiceSilence(bool silent) {
  statusNotice_->setText(silent ? QStringLiteral("The PC/SC service is not answering")
                                : QString::fromStdString(keeper_.Notice()));
}

void TELVAR::AdoptConnection() {
  keeper_.Adopt();
  if (monitor_) monitor_->Watch(keeper_.Reader());
}

void TELVAR::ShowSighting(const CardSighting& sighting) {
  // While the reader window is open the connection is in its hands; the watcher reports anew
  // once it has closed. A service that went meanwhile took the connection's handles with it.
  if (reselecting_) {
    if (sighting.state == CardSighting::State::ServiceDown) serviceWentWhileReselecting_ = true;
    return;
  }
  // A PC/SC call of the panel's is waiting (its windows live on meanwhile): a reconnect now
  // would run inside it. Applied in order once it has ended.
  if (OffThreadPcsc::Waiting() || !pendingSightings_.empty()) {
    pendingSightings_.push_back(sighting);
    if (pendingSightings_.size() == 1) {
      QTimer::singleShot(50, this, &TELVAR::ApplyPendingSightings);
    }
    return;
  }
  const std::uint64_t reconnects = keeper_.Reconnects();
  const StatusLine line = keeper_.Apply(sighting);
  if (!line.state.empty()) statusState_->setText(QString::fromStdString(line.state));
  statusNotice_->setText(QString::fromStdString(line.notice));
  if (keeper_.Reconnects() != reconnects) emit ConnectionChanged();
}

void TELVAR::BuildMenus() {
  QMenu* mFile = menuBar()->addMenu(QStringLiteral("&File"));
  mFile->setObjectName(QStringLiteral("mFile"));
  QAction* mSelectReader = mFile->addAction(QStringLiteral("Select Reader..."));
  mSelectReader->setObjectName(QStringLiteral("mSelectReader"));
  mSelectReader->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  connect(mSelectReader, &QAction::triggered, this, &TELVAR::SelectReader);
  QAction* mExit = mFile->addAction(QStringLiteral("Exit"));
  mExit->setObjectName(QStringLiteral("mExit"));
  mExit->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
  connect(mExit, &QAction::triggered, this, &TELVAR::EndProgram);

  QMenu* mView = menuBar()->addMenu(QStringLiteral("&View"));
  mView->setObjectName(QStringLiteral("mView"));
  QAction* mCardData = mView->addAction(QStringLiteral("Card Data..."));
  mCardData->setObjectName(QStringLiteral("mCardData"));
  mCardData->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
  connect(mCardData, &QAction::triggered, this, [this] {
    ui::CardDataWindow* window = ui::ShowCardDataWindow(pcsc_, card_, this);
    connect(this, &TELVAR::ConnectionChanged, window, &ui::CardDataWindow::FollowConnection,
            Qt::UniqueConnection);
    connect(window, &ui::CardDataWindow::TransferRunning, this, &TELVAR::HoldCardCommands,
            Qt::UniqueConnection);
  });
  if (trace_ != nullptr) {
    QAction* mTrace = mView->addAction(QStringLiteral("PC/SC Trace"));
    mTrace->setObjectName(QStringLiteral("mTrace"));
    mTrace->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    connect(mTrace, &QAction::triggered, this, [this] { ui::ShowTraceWindow(*trace_, this); });
  }
  QAction* mApduConsole = mView->addAction(QStringLiteral("APDU Console..."));
  mApduConsole->setObjectName(QStringLiteral("mApduConsole"));
  mApduConsole->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
  connect(mApduConsole, &QAction::triggered, this,
          [this] { ui::ShowApduConsole(pcsc_, card_, this); });

  QMenu* mHelp = menuBar()->addMenu(QStringLiteral("&Help"));
  mHelp->setObjectName(QStringLiteral("mHelp"));
  QAction* mAbout = mHelp->addAction(QStringLiteral("About"));
  mAbout->setObjectName(QStringLiteral("mAbout"));
  mAbout->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
  connect(mAbout, &QAction::triggered, this, [this] {
    QtProgramLauncher launcher;
    const std::unique_ptr<RegistryPort> registry = PlatformRegistry();
    About about(*registry, launcher, this);
    about.exec();
  });
}

void TELVAR::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(ui::Twips(kClientWidth), ui::Twips(kClientHeight));
  setCentralWidget(client);

  const QFont panelFont = ui::ProgramFont(kSansSerif, 13.5, true);
  const QFont labelFont = ui::ProgramFont(kSansSerif, 9.75, true);
  const QFont brandFont = ui::ProgramFont(kTrebuchet, 14.25, true);

  auto* frame = ui::MakePlaced<QGroupBox>(client, "Frame2", 120, 120, 12375, 6735);
  // Panels first, so that the controls over them are drawn in front.
  Panel(frame, "Label7", QStringLiteral("File"), 240, 360, 7695, 975, panelFont);
  Panel(frame, "Label5", QStringLiteral("Card Memory"), 240, 1440, 7695, 5055, panelFont);
  Panel(frame, "Label6", QStringLiteral("PIN Admin"), 8160, 480, 3975, 2895, panelFont);
  QLabel* brand = Panel(frame, "Label10", QString(), 8280, 4080, 3855, 2055, brandFont);
  brand->setAttribute(Qt::WA_TranslucentBackground);

  Button(frame, "Cmd_SelectFile", QStringLiteral("Select File"), 360, 840, 1095, 375);
  Button(frame, "Cmd_ReadBin", QStringLiteral("Read Binary"), 1200, 2040, 1695, 375);
  Button(frame, "Command1", QStringLiteral("Clear Buffer"), 3360, 2040, 1695, 375);
  Button(frame, "Cmd_WriteBin", QStringLiteral("Write Binary"), 5400, 2040, 1695, 375);

  // Offset and length: a caption, a framed box with the value in hex, and the slider.
  QLabel* offsetCaption = Label(frame, "Label1", QStringLiteral("Offset:"), 480, 2760, 735, 255,
                                Qt::AlignRight | Qt::AlignVCenter, labelFont);
  Label3_ = ValueBox(frame, "Label3", 2640, labelFont);
  HScroll1_ = Slider(frame, "HScroll1", 2640, 2000, offsetCaption, QStringLiteral("Offset"));
  QLabel* lengthCaption = Label(frame, "Label2", QStringLiteral("Length: "), 480, 3360, 855, 255,
                                Qt::AlignRight | Qt::AlignVCenter, labelFont);
  Label4_ = ValueBox(frame, "Label4", 3240, labelFont);
  HScroll2_ = Slider(frame, "HScroll2", 3240, 250, lengthCaption, QStringLiteral("Length"));

  Text2_ = new ByteTextEdit(255, frame);
  Text2_->setObjectName(QStringLiteral("Text2"));
  ui::Place(Text2_, 360, 3840, 7455, 2655);
  ui::NameScrollArea(Text2_, QStringLiteral("Card data"));
  // Tab leaves the field, as in the platform's dialogs, rather than typing a tab into it.
  Text2_->setTabChangesFocus(true);

  Button(frame, "Cmd_VerifyPin", QStringLiteral("Verify CHV 1"), 8400, 840, 1695, 375);
  Button(frame, "Cmd_EnableCHV", QStringLiteral("Enable CHV 1"), 8400, 1800, 1695, 375);
  Button(frame, "CMD_UnblockCHV", QStringLiteral("UnBlock CHV 1"), 8400, 2760, 1695, 375);
  Button(frame, "Cmd_VerifyCHV2", QStringLiteral("Verify CHV 2"), 10320, 840, 1695, 375);
  Button(frame, "Cmd_ChangeCHV2", QStringLiteral("Change CHV 2"), 10320, 1200, 1695, 375);
  Button(frame, "CMD_UnblockCHV2", QStringLiteral("UnBlock CHV 2"), 10320, 2760, 1695, 375);

  ui::LogoLabel(frame, 8880, 4440);
  Label(frame, "Label8", QStringLiteral(" Telvar - 62"), 8280, 5280, 3855, 375, Qt::AlignCenter,
        brandFont);
  Label(frame, "Label9", QStringLiteral(" Demo Application"), 8280, 5640, 3855, 375,
        Qt::AlignCenter, brandFont);

  // On the window itself, over the frame.
  const std::array<std::array<int, 3>, 5> options = {
      {{1680, 975}, {2880, 855}, {4320, 975}, {5640, 855}, {6960, 855}}};
  for (int i = 0; i < 5; ++i) {
    QRadioButton* option =
        ui::MakePlaced<QRadioButton>(client, "Option1", options[i][0], 960, options[i][1], 375);
    option->setText(QStringLiteral("9F 0%1").arg(i));
    option->setProperty("index", i);
    Option1_[static_cast<std::size_t>(i)] = option;
  }
  Button(client, "Cmd_ChangeCHV", QStringLiteral("Change CHV 1"), 8520, 1320, 1695, 375);
  Button(client, "Cmd_DisableCHV", QStringLiteral("Disable CHV 1"), 8520, 2280, 1695, 375);
  lblVersion_ = Label(client, "lblVersion", QString(), 5880, 6960, 6615, 375,
                      Qt::AlignRight | Qt::AlignVCenter, font());
  lblVersion_->setAttribute(Qt::WA_TranslucentBackground);

  SetTabOrder();
  ui::SetUpKeyboard(this);
}

// Panel by panel, in reading order: File, Card Memory, then PIN Admin a column at a time (CHV 1,
// then CHV 2); the options and two of the PIN buttons sit on the window rather than the frame.
void TELVAR::SetTabOrder() {
  QList<QWidget*> order;
  order << findChild<QPushButton*>(QStringLiteral("Cmd_SelectFile"));
  for (QRadioButton* option : Option1_) order << option;
  for (const char* name : {"Cmd_ReadBin", "Command1", "Cmd_WriteBin"})
    order << findChild<QPushButton*>(QLatin1String(name));
  order << HScroll1_ << HScroll2_ << Text2_;
  for (const char* name : {"Cmd_VerifyPin", "Cmd_ChangeCHV", "Cmd_EnableCHV", "Cmd_DisableCHV",
                           "CMD_UnblockCHV", "Cmd_VerifyCHV2", "Cmd_ChangeCHV2", "CMD_UnblockCHV2"})
    order << findChild<QPushButton*>(QLatin1String(name));
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TELVAR::ConnectCommands() {
  auto onClick = [this](const char* name, auto handler) {
    auto* button = findChild<QPushButton*>(QString::fromLatin1(name));
    connect(button, &QPushButton::clicked, this, [this, handler] {
      const std::uint32_t resets = card_.ResetsReconnected;
      handler();
      if (card_.ResetsReconnected != resets) {
        keeper_.CardResetByAnotherProgram();
        statusNotice_->setText(QString::fromStdString(keeper_.Notice()));
      }
    });
  };
  onClick("Cmd_SelectFile", [this] { panel_.SelectFile(); });
  onClick("Cmd_ReadBin", [this] { panel_.ReadBinary(); });
  onClick("Cmd_WriteBin", [this] { panel_.WriteBinary(); });
  onClick("Command1", [this] { panel_.ClearBuffer(); });
  const std::pair<const char*, PinCommand> pinButtons[] = {
      {"Cmd_VerifyPin", PinCommand::VerifyChv1},   {"Cmd_VerifyCHV2", PinCommand::VerifyChv2},
      {"Cmd_EnableCHV", PinCommand::EnableChv1},   {"Cmd_DisableCHV", PinCommand::DisableChv1},
      {"Cmd_ChangeCHV", PinCommand::ChangeChv1},   {"Cmd_ChangeCHV2", PinCommand::ChangeChv2},
      {"CMD_UnblockCHV", PinCommand::UnblockChv1}, {"CMD_UnblockCHV2", PinCommand::UnblockChv2}};
  for (const auto& [name, command] : pinButtons) {
    const PinCommand which = command;
    onClick(name, [this, which] {
      const bool verify = which == PinCommand::VerifyChv1 || which == PinCommand::VerifyChv2;
      // Cleared first, so that a Verify cancelled at the PIN dialog does not pass for one
      // that the card accepted with the words of the command before.
      if (verify) exchange_.StatusWords = StatusWordsRecord{};
      panel_.RunPinCommand(which);
      if (verify && card_.LastResult == 0 && exchange_.StatusWords.Sw1 == 0x90 &&
          exchange_.StatusWords.Sw2 == 0x00) {
        keeper_.PinVerified();
        statusNotice_->setText(QString::fromStdString(keeper_.Notice()));
      }
    });
  }
  connect(HScroll1_, &QScrollBar::valueChanged, this,
          [this](int value) { Label3_->setText(QString::fromStdString(FourDigitHex(value))); });
  connect(HScroll2_, &QScrollBar::valueChanged, this,
          [this](int value) { Label4_->setText(QString::fromStdString(FourDigitHex(value))); });
}

void TELVAR::ShowMessage(const std::string& text, MessageIcon icon) {
  ui::ShowMessage(this, text, icon);
}

int TELVAR::SelectedFileOption() {
  for (int i = 0; i < 5; ++i) {
    if (Option1_[static_cast<std::size_t>(i)]->isChecked()) return i;
  }
  return -1;
}

int TELVAR::OffsetValue() {
  return HScroll1_->value();
}

int TELVAR::LengthValue() {
  return HScroll2_->value();
}

std::optional<std::string> TELVAR::Text2Bytes(std::size_t count) {
  // Counted in UTF-16 units: a character outside the BMP is refused wherever it starts within
  // the count, and every character that has a byte is one unit.
  return ScreenToBytes(Text2_->text().left(static_cast<qsizetype>(count)));
}

void TELVAR::SetText2Bytes(const std::string& bytes) {
  Text2_->setPlainText(BytesToScreen(bytes.substr(0, 255)));
}

std::optional<std::string> TELVAR::AskPin(const std::string& prompt,
                                          const std::string& defaultValue) {
  return PinForm::Ask(defaultValue, QString::fromStdString(prompt), this);
}

void TELVAR::Load() {
  Option1_[0]->setChecked(true);

  // Its final size first: the reader window centres itself on it.
  setFixedSize(ui::Twips(kClientWidth), ui::Twips(kClientHeight) + menuBar()->sizeHint().height() +
                                            ui::Twips(kStatusBarHeight));

  // Centred on the screen, then the top edge moved to 10 twips.
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - ui::Twips(kClientWidth)) / 2, area.y() + ui::Twips(10));
  }
  lblVersion_->setText(VersionLabelText());

  readerWindow_ = std::make_unique<PCSCFrm>(pcsc_, card_, this, trace_);
  if (waits_ != nullptr) readerWindow_->FollowReaders(waits_);
  readerWindow_->ShowModal();

  if (card_.ReaderName.empty()) {
    ui::ShowMessage(this, "No reader found. Software will now exit", MessageIcon::None);
    EndProgram();
    return;
  }
  AdoptConnection();
}

void TELVAR::SelectReader() {
  // The same window object as at start-up: its teardown runs once, when the main window goes.
  if (!readerWindow_) {
    readerWindow_ = std::make_unique<PCSCFrm>(pcsc_, card_, this, trace_);
    if (waits_ != nullptr) readerWindow_->FollowReaders(waits_);
  }
  const HeldConnection held = HoldConnection(card_);
  const PcscHandle before = card_.hCard;
  // The window opens on the reader in use, so that what it reports is that reader's.
  readerWindow_->PreferReader(held.card != 0 ? held.readerName : std::string());
  reselecting_ = true;
  serviceWentWhileReselecting_ = false;
  readerWindow_->ShowModal();
  // A new connection is to another card, or the same card afresh: no file is selected on it.
  const bool replaced = SettleConnection(pcsc_, card_, held);
  if (replaced) panel_.ForgetSelectedFile();
  reselecting_ = false;
  AdoptConnection();
  // The connection kept is of a service that went and came back while the window was open:
  // the keeper connects afresh once the watcher sees the card (or the status bar says there is
  // no connection).
  if (!replaced && serviceWentWhileReselecting_) {
    keeper_.ServiceLostMeanwhile();
    statusNotice_->setText(QString::fromStdString(keeper_.Notice()));
  }
  if (replaced || card_.hCard != before) emit ConnectionChanged();
}

void TELVAR::HoldCardCommands(bool held) {
  for (QPushButton* button : centralWidget()->findChildren<QPushButton*>()) {
    button->setEnabled(!held);
  }
  if (auto* selectReader = findChild<QAction*>(QStringLiteral("mSelectReader"))) {
    selectReader->setEnabled(!held);
  }
}

void TELVAR::EndProgram() {
  // The watcher is told to stop and nothing it sees is shown any more; the process ends without
  // waiting for it (a service that does not answer may hold it for ever), and what it uses it
  // owns.
  if (monitor_) monitor_->Stop(std::chrono::milliseconds(0));
  endProgram_();
}

void TELVAR::closeEvent(QCloseEvent* event) {
  event->accept();
  EndProgram();
}

}  // namespace telvar
