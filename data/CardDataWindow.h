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
class CardDataWindow : public QDialog, private TransferProgress {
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

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Advance(std::size_t done, std::size_t total) override;
  void SetBusy(bool busy, std::size_t total);
  void UpdateButtons();
  void SaveAs();
  void ChooseRestoreFile();
  void ShowStatus(const std::string& text);

  Pcsc& pcsc_;
  Module1& card_;
  std::vector<std::string> knownAtrLocations_;
  std::function<bool(const QString&)> confirm_;
  std::optional<ReadResult> lastRead_;
  bool busy_ = false;
  bool cancelRequested_ = false;
  bool closeRequested_ = false;

  QComboBox* fileCombo_ = nullptr;
  QPushButton* readButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPlainTextEdit* dump_ = nullptr;
  QPlainTextEdit* atr_ = nullptr;
  QPlainTextEdit* cardName_ = nullptr;
};

// Shows the one Card Data window of the program in front of `opener`, its ATR read afresh.
CardDataWindow* ShowCardDataWindow(Pcsc& pcsc, Module1& card, QWidget* opener);

}  // namespace telvar::ui
