#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card/CardState.h"
#include "card/Pcsc.h"
#include "data/CardData.h"
#include "data/KnownAtrs.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace telvar::ui {

// The non-modal "Card Data" window for the connected card: a card file read whole and shown
// as a hex dump, saved to a file (raw or hex text), restored from one with every chunk read
// back and compared; and the card's ATR, decoded, with the card's name from pcsc-tools' list
// of known ATRs when that is installed.
//
// While a transfer runs, its chunks go one by one from the event loop: the window's Cancel, the
// wait dialog and message boxes take input between and during them as everywhere else, and
// TransferRunning tells the main window to hold its own card commands meanwhile.
class CardDataWindow : public QDialog {
  Q_OBJECT

 public:
  CardDataWindow(Pcsc& pcsc, Module1& card, QWidget* parent = nullptr,
                 std::vector<std::string> knownAtrLocations = KnownAtrListLocations());
  ~CardDataWindow() override;

  // The buttons' work without their file dialogs, for the buttons and for tests.
  void ReadAll();
  // Writes the last complete Read All to `path` (raw bytes, or hex text for .hex), atomically.
  // Refused with a message when nothing complete was read.
  bool SaveTo(const QString& path);
  // Loads `path`, asks for confirmation, writes the selected card file and verifies it.
  void RestoreFrom(const QString& path);
  // Asks the card for its ATR again and shows it decoded.
  void RefreshAtr();

  // Replaces the confirmation box before a restore (tests).
  void SetConfirmation(std::function<bool(const QString&)> confirm) {
    confirm_ = std::move(confirm);
  }

  int SelectedFile() const;
  void SelectFile(int index);
  bool Busy() const { return busy_; }
  QString DumpText() const;
  QString AtrText() const;
  QString CardNameText() const;
  QString StatusText() const;
  QString ReaderText() const;

 signals:
  // A transfer starts (true) or has ended (false).
  void TransferRunning(bool running);

 public slots:
  void reject() override;
  // The connection changed (another reader, a new connection, a card reset): what the window
  // shows belongs to the old card, so the contents go and the new card is shown. A transfer
  // under way stops after its chunk.
  void FollowConnection();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs the transfer chunk by chunk from the event loop until it ends or is cancelled.
  template <typename Transfer>
  void Run(Transfer& transfer);
  void SetBusy(bool busy, std::size_t total);
  void UpdateButtons();
  void SaveAs();
  void ChooseRestoreFile();
  void ShowStatus(const std::string& text);
  // Forgets the last read: the contents no longer show the card file named.
  void ClearContents();
  // The reader and the card's ATR, asked afresh, with the contents cleared.
  void ShowConnection();
  // After a transfer: the connection changed meanwhile, so its bytes are not shown.
  void AfterTransfer(const std::string& report);

  Pcsc& pcsc_;
  Module1& card_;
  std::vector<std::string> knownAtrLocations_;
  std::function<bool(const QString&)> confirm_;
  std::optional<ReadResult> lastRead_;
  bool busy_ = false;
  bool cancelRequested_ = false;
  bool closeRequested_ = false;
  bool connectionMoved_ = false;  // during the transfer under way

  QComboBox* fileCombo_ = nullptr;
  QPushButton* readButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* reader_ = nullptr;
  QPlainTextEdit* dump_ = nullptr;
  QPlainTextEdit* atr_ = nullptr;
  QPlainTextEdit* cardName_ = nullptr;
};

// Shows the one Card Data window of the program in front of `opener`, its ATR read afresh.
CardDataWindow* ShowCardDataWindow(Pcsc& pcsc, Module1& card, QWidget* opener);

}  // namespace telvar::ui
