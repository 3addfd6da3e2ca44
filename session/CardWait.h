#pragma once

#include <memory>

#include "session/OffThreadPcsc.h"

class QDialog;
class QWidget;

namespace telvar::ui {

// The small modal "Waiting for the card..." with Cancel (which rejects it).
std::unique_ptr<QDialog> MakeCardWaitDialog(QWidget* parent);

// The windows' side of a PC/SC call running off their thread: they repaint meanwhile (input
// waits), and after half a second a small modal "Waiting for the card..." with Cancel keeps
// other input out until the call ends or the user gives up. The call thread ends either wait
// with an event as the call ends; nothing polls.
class CardWait : public CallWaiter {
 public:
  bool Wait(PendingCall& call) override;
};

}  // namespace telvar::ui
