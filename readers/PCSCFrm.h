#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "readers/ReaderSelection.h"
#include "trace/PcscTrace.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace telvar {

// The reader selection window. Its logic lives in ReaderSelection; this class holds the widgets
// and answers the logic's view port.
class PCSCFrm : public QDialog, private ReaderSelectionView {
  Q_OBJECT

 public:
  // With a trace, the window offers a button that opens the PC/SC trace window.
  PCSCFrm(Pcsc& pcsc, Module1& card, QWidget* parent = nullptr, PcscTrace* trace = nullptr);
  // The teardown runs here, when the window object goes, not when the window closes.
  ~PCSCFrm() override;

  // While shown, the reader list follows readers coming and going, watched on this port (the
  // platform's, called from a thread of its own).
  void FollowReaders(std::shared_ptr<Pcsc> waits) { waits_ = std::move(waits); }

  // The reader the load selects when listed (the one in use); empty: the first.
  void PreferReader(std::string name) { logic_.PreferReader(std::move(name)); }

  // Loads the window (context, reader list) and shows it modally until it is closed.
  void Load();
  int ShowModal();

  // The message area's text, CR LF line ends and all, exactly as the reports wrote it.
  const std::string& messageText() const { return messageText_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // ReaderSelectionView
  void ShowMessage(const std::string& text, MessageIcon icon) override;
  std::string ReaderBoxText() override;
  ConnectOptions RunConnectOptionsDialog() override;
  void SetMessageText(const std::string& text) override;
  void ClearReaderBox() override;
  void AddReader(const std::string& name) override;
  int ReaderCount() override;
  void SelectReader(int index) override;
  void SetCardConnectEnabled(bool enabled) override;
  std::string MessageText() override { return messageText_; }

  void BuildWidgets();
  // A new reader list from the watcher: the user's selection or typed text stays while it
  // still applies; Card Connect is enabled exactly when a reader is listed.
  void ShowReaders(const std::vector<std::string>& readers);

  ReaderSelection logic_;
  PcscTrace* trace_;
  std::shared_ptr<Pcsc> waits_;
  std::string messageText_;
  QComboBox* ReaderListCombo_ = nullptr;
  QPushButton* CardConnect_ = nullptr;
  QTextEdit* Message_ = nullptr;
};

}  // namespace telvar
