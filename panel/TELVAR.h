#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "card/CardState.h"
#include "card/Pcsc.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace telvar {

class PCSCFrm;

// The main window and card panel: the program's start-up object.
class TELVAR : public QMainWindow {
  Q_OBJECT

 public:
  TELVAR(Pcsc& pcsc, Module1& card, DECLARE& exchange, QWidget* parent = nullptr);
  ~TELVAR() override;

  // The load sequence: runs before the window is first shown, shows the reader window modally,
  // and ends the program when no reader was recorded.
  void Load();

  // Ends the process at once; tests replace it.
  void SetEndProgram(std::function<void()> endProgram) { endProgram_ = std::move(endProgram); }

  PCSCFrm* readerWindow() const { return readerWindow_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildControls();
  void EndProgram();

  Pcsc& pcsc_;
  Module1& card_;
  DECLARE& exchange_;
  std::function<void()> endProgram_;
  // The reader window object lives as long as the main window; its teardown runs only if
  // the main window is destroyed, which the program's own exits never do.
  std::unique_ptr<PCSCFrm> readerWindow_;

  std::array<QRadioButton*, 5> Option1_{};
  QLabel* lblVersion_ = nullptr;
};

// " Ver: 1.0.3" and the release date, as the main window's version label shows it.
QString VersionLabelText();

}  // namespace telvar
