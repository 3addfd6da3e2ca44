#pragma once

#include <functional>
#include <memory>

#include "session/OffThreadPcsc.h"
#include "trace/PcscTrace.h"

class QDialog;
class QWidget;

namespace telvar::ui {

// Records each late answer of a call given up on `pcsc` in `trace`, as an entry of its own
// ("Late answer, discarded"), appended on the windows' thread.
void TraceLateAnswers(OffThreadPcsc& pcsc, PcscTrace& trace);

// The small modal "Waiting for the card..." with Cancel (which rejects it); for a call on the
// service alone (start-up's context and reader list), "Waiting for the PC/SC service...".
std::unique_ptr<QDialog> MakeCardWaitDialog(QWidget* parent, bool onACard = true);

// After this long, the wait says that the PC/SC service is not answering.
constexpr int kServiceSilentMs = 3000;

// The windows' side of a PC/SC call running off their thread: they repaint meanwhile (input
// waits), and after half a second a small modal "Waiting for the card..." with Cancel keeps
// other input out until the call ends or the user gives up; after a few seconds more it says
// that the PC/SC service is not answering. The call thread ends either wait with an event as
// the call ends; nothing polls.
class CardWait : public CallWaiter {
 public:
  bool Wait(PendingCall& call) override;
  // `tell` hears true when a wait has lasted long enough to say that the PC/SC service is not
  // answering, and false when that wait has ended (the status bar says it meanwhile).
  void OnServiceSilent(std::function<void(bool silent)> tell) { tellSilent_ = std::move(tell); }

 private:
  std::function<void(bool)> tellSilent_;
};

}  // namespace telvar::ui
