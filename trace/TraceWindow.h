#pragma once

#include <QDialog>
#include <cstdint>

#include "trace/PcscTrace.h"

class QLabel;
class QPlainTextEdit;

namespace telvar::ui {

// The non-modal "PC/SC Trace" window: the log of every PC/SC call as it grows, with Copy,
// Save As (a scriptor script) and Clear.
class TraceWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TraceWindow(PcscTrace& trace, QWidget* parent = nullptr);
  ~TraceWindow() override;

  // Writes the log as a scriptor script, whole or not at all: on any failure (the folder, the
  // disk full, ...) the user is told why, and a file already under that name stays as it was.
  bool SaveTo(const QString& path);
  void CopyToClipboard();
  QString Text() const;

 private:
  void Follow();
  void FollowScrolling();
  void ShowNewest();
  void SaveAs();

  PcscTrace& trace_;
  QPlainTextEdit* text_ = nullptr;
  QLabel* dropped_ = nullptr;  // how many earlier calls the log no longer holds
  std::uint64_t shown_ = 0;
  bool following_ = true;   // the view shows the newest call: the user has not scrolled away
  bool scrolling_ = false;  // the view is being scrolled by this window, not by the user
};

// Shows the one trace window of the program in front of `opener` (which may be a modal window:
// the trace window then belongs to it, so that it stays usable).
TraceWindow* ShowTraceWindow(PcscTrace& trace, QWidget* opener);

}  // namespace telvar::ui
