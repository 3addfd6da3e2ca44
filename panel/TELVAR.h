#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "card/CardState.h"
#include "card/Pcsc.h"
#include "panel/CardPanel.h"
#include "session/CardMonitor.h"
#include "trace/PcscTrace.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace telvar {

class ByteTextEdit;
class CardMonitorThread;
class PCSCFrm;

// The main window and card panel: the program's start-up object.
class TELVAR : public QMainWindow, private CardPanelView {
  Q_OBJECT

 public:
  // With a trace, a View menu opens the PC/SC trace window.
  TELVAR(Pcsc& pcsc, Module1& card, DECLARE& exchange, PinDefaults pinDefaults = PinDefaults(),
         PcscTrace* trace = nullptr, QWidget* parent = nullptr);
  ~TELVAR() override;

  // The load sequence: runs before the window is first shown, shows the reader window modally,
  // and ends the program when no reader was recorded.
  void Load();

  // Follows the card and the PC/SC service from a watcher thread on this port (the platform's,
  // safe to call from another thread), once the load has a reader: the status bar below the
  // panel shows what it sees, and a card or service that comes back is reconnected.
  void EnableMonitor(std::shared_ptr<Pcsc> waits);

  // While a PC/SC call has waited long: the status bar says the service is not answering, and
  // the notice that holds comes back once it has ended.
  void ShowServiceSilence(bool silent);

  // Ends the process at once; tests replace it.
  void SetEndProgram(std::function<void()> endProgram) { endProgram_ = std::move(endProgram); }

 signals:
  // The panel works with another connection now: Select Reader replaced or closed it, or the
  // card was reconnected after a reset (the Card Data window follows).
  void ConnectionChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // CardPanelView
  void ShowMessage(const std::string& text, MessageIcon icon) override;
  int SelectedFileOption() override;
  int OffsetValue() override;
  int LengthValue() override;
  std::optional<std::string> Text2Bytes(std::size_t count) override;
  void SetText2Bytes(const std::string& bytes) override;
  std::optional<std::string> AskPin(const std::string& prompt,
                                    const std::string& defaultValue) override;

  void BuildMenus();
  void BuildControls();
  void SetTabOrder();
  void ConnectCommands();
  void EndProgram();
  void BuildStatusBar();
  // The connection the panel works with now: the keeper adopts it, the watcher follows it.
  void AdoptConnection();
  void ShowSighting(const CardSighting& sighting);
  // Sightings that came while a PC/SC call was waiting, applied once it has ended.
  void ApplyPendingSightings();
  // File > Select Reader...: the reader window again, over the panel; Close comes back here.
  void SelectReader();
  // The panel's card commands and Select Reader wait while another window's transfer runs.
  void HoldCardCommands(bool held);

  Pcsc& pcsc_;
  Module1& card_;
  DECLARE& exchange_;
  std::function<void()> endProgram_;
  PcscTrace* trace_;
  // The reader window object lives as long as the main window; its teardown runs only if
  // the main window is destroyed, which the program's own exits never do.
  std::unique_ptr<PCSCFrm> readerWindow_;

  CardPanel panel_;
  SessionKeeper keeper_;
  std::shared_ptr<Pcsc> waits_;  // the watchers' port (cancels aside), shared with their threads
  std::unique_ptr<CardMonitorThread> monitor_;
  bool reselecting_ = false;
  bool serviceWentWhileReselecting_ = false;
  std::vector<CardSighting> pendingSightings_;
  QLabel* statusState_ = nullptr;
  QLabel* statusNotice_ = nullptr;
  std::array<QRadioButton*, 5> Option1_{};
  QLabel* lblVersion_ = nullptr;
  QScrollBar* HScroll1_ = nullptr;
  QScrollBar* HScroll2_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* Label4_ = nullptr;
  ByteTextEdit* Text2_ = nullptr;
};

// " Ver: 1.0.3" and the release date, as the main window's version label shows it.
QString VersionLabelText();

}  // namespace telvar
