#pragma once

#include <QDialog>
#include <QString>

#include "card/CardState.h"
#include "card/Pcsc.h"
#include "console/ApduConsole.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace telvar::ui {

// The non-modal "APDU Console" window: commands typed in hex and sent on the program's
// connection, a log of each with its time, answer and status words, the commands recalled with
// Up and Down, scriptor scripts run, the log saved.
class ApduConsoleWindow : public QDialog {
  Q_OBJECT

 public:
  ApduConsoleWindow(Pcsc& pcsc, Module1& card, QWidget* parent = nullptr);

  // The buttons' work without their file dialogs, for the buttons and for tests.
  // Sends the command line's text; refused with its position when it is no command.
  void SendTyped();
  // Runs the script in `path`; the log shows each step.
  void RunScriptFile(const QString& path);
  // Writes the log to `path`, atomically.
  bool SaveLogTo(const QString& path);

  QString LogText() const;
  QString StatusText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AppendLog(const std::string& text);
  void ShowStatus(const QString& text);
  void ChooseScript();
  void ChooseLogFile();
  void SetBusy(bool busy);

  Pcsc& pcsc_;
  Module1& card_;
  CommandHistory history_;

  QLineEdit* apduEdit_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  QCheckBox* stopCheck_ = nullptr;
  QPushButton* runButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* status_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
};

// Shows the one APDU Console of the program in front of `opener`. It only hides when closed,
// so that its log and its history of commands last as long as the program runs.
ApduConsoleWindow* ShowApduConsole(Pcsc& pcsc, Module1& card, QWidget* opener);

}  // namespace telvar::ui
